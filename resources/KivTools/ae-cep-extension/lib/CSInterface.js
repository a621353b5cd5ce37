// The few calls the Kiv panel needs from CEP's native object.
var SystemPath = { USER_DATA: "userData", EXTENSION: "extension" };

function CSInterface() {}

CSInterface.prototype.evalScript = function (script, callback) {
  window.__adobe_cep__.evalScript(script, callback || function () {});
};

// CEP answers folder locations as file: URIs; the panel works with plain paths.
CSInterface.prototype.getSystemPath = function (kind) {
  var path = decodeURI(window.__adobe_cep__.getSystemPath(kind));
  if (path.indexOf("file://") === 0) {
    path = path.substring(7);
    if (/^\/[A-Za-z]:/.test(path)) path = path.substring(1);
  }
  return path;
};

CSInterface.prototype.getHostEnvironment = function () {
  return JSON.parse(window.__adobe_cep__.getHostEnvironment());
};
