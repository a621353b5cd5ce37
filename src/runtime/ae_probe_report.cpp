/*
 * Builds the JSON report of a runtime probe from two inputs: the tool's answer decides between the
 * failure and the success envelope, and the status object supplies the details. On success the
 * panel connection picks the message and the isError flag of connectionStatus, and a connected
 * panel adds either activeContext or activeContextError. Nothing here does I/O or keeps state
 * between calls.
 */
#include "runtime/ae_probe_report.hpp"

#include "base/json_members.hpp"
#include "runtime/runtime_tool_answers.hpp"

namespace kiv {
namespace {

constexpr std::string_view kEntrypointKind = "kivRuntime";
constexpr std::string_view kServerName = "kiv-runtime";

Json copy_members(const Json& source, std::initializer_list<std::string_view> keys) {
  Json copy = Json::object();
  for (const auto key : keys) copy[std::string(key)] = json_member_or_null(source, key);
  return copy;
}

Json project_summary(const Json& project) {
  Json summary = copy_members(project, {"projectName", "projectPath", "projectDirectory", "isSaved", "isDirty",
                                        "numItems", "activeCompName"});
  const Json& comp = summary["activeCompName"];
  // A comp named "Main" becomes {"name": "Main"}; an empty or non-string name becomes null. The
  // right side is evaluated before the new key is inserted, so comp is read before summary
  // changes.
  summary["activeComp"] = comp.is_string() && !comp.get_ref<const std::string&>().empty() ? Json{{"name", comp}}
                                                                                          : Json(nullptr);
  return summary;
}

// A missing member or another type, such as 1 or "true", counts as false, so get<bool> is not
// reached with a wrong type.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

Json server_root_value(const std::optional<std::string>& root) { return root ? Json(*root) : Json(nullptr); }

Json envelope(std::string_view command, std::string message, bool ok, Json payload) {
  return Json{{"command", std::string(command)}, {"message", std::move(message)}, {"ok", ok}, {"payload", std::move(payload)}};
}

}  // namespace

Json mcp_text_content(const Json& value, bool is_error) {
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

Json ae_probe_report(std::string_view command, const std::optional<std::string>& server_root, const Json& status,
                     const Json& answer) {
  if (!is_true(json_member(answer, "ok"))) {
    std::string message = runtime_error_message(answer, kRuntimeUnavailable);
    // Copied, not moved, because the envelope below still needs the text.
    Json payload{{"connectionStatusError", message},
                 {"entrypointKind", std::string(kEntrypointKind)},
                 {"runtimeStatus", status},
                 {"serverRoot", server_root_value(server_root)}};
    return envelope(command, std::move(message), false, std::move(payload));
  }
  const bool connected = is_true(json_member(status, "panelConnected"));
  Json connection = copy_members(status, {"aeVersion", "busy", "lastSeenAt", "panelVersion", "protocol", "queueDepth"});
  connection["connected"] = connected;
  connection["message"] = std::string(connected ? kPanelConnected : kPanelNotConnected);

  Json payload{{"serverRoot", server_root_value(server_root)},
               {"entrypointKind", std::string(kEntrypointKind)},
               {"serverInfo", {{"name", std::string(kServerName)}, {"version", json_member_or_null(status, "runtimeVersion")}}},
               {"runtimeStatus", status},
               {"connectionStatus", mcp_text_content(connection, !connected)}};
  // While the panel is disconnected neither key is written, even if status carries a project.
  if (connected) {
    const Json* project = json_member(status, "project");
    if (project != nullptr && project->is_object()) {
      payload["activeContext"] = mcp_text_content(project_summary(*project), false);
    } else {
      payload["activeContextError"] = std::string(kNoProjectReadYet);
    }
  }
  // ok is true even with a disconnected panel: it says that the runtime answered, while
  // connectionStatus carries the panel's state.
  return envelope(command, std::string(kProbeCompleted), true, std::move(payload));
}

}  // namespace kiv
