// Drawing SVG text loads the system fonts through fontconfig and Pango, which keep their
// caches until the process ends. Only those libraries are listed: they never call back
// into our code, so a leak of ours is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n";
}
