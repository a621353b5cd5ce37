/*
 * Runs an installed script Skill in After Effects and reads the live state back as evidence.
 * kiv_run_skill_tool prepares the run on the blocking pool, where the Skill is looked up and its
 * runner file is read, checked and joined with the parameters; it then sends the script to the
 * runtime, unwraps the answer and finally asks the runtime for the composition or the active
 * context. Problems before the script is sent come back as tool errors, whereas a failed run is a
 * JSON result with ok false, so the script's hash and output stay visible to the agent.
 */
#include "tools/skill_run.hpp"

#include <atomic>

#include "app/blocking_pool.hpp"
#include "base/bounded_json.hpp"
#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_tool_answers.hpp"
#include "runtime/runtime_tool_call.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_manifest.hpp"
#include "skills/skill_runner_path.hpp"
#include "tools/core_tools.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToolName = "kiv_run_skill";
constexpr std::string_view kBuildHint =
    "Load the Skill with the Skill tool first; only script Skills have a runner. Check its declared runner before "
    "retrying.";

struct SkillRunPlan {
  std::string display_name;
  SkillRunRequest request;
  Json summary;
  Json parameters;
};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string without_leading_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return std::string(text);
}

std::expected<SkillRunPlan, CoreToolError> prepare_skill_run(const AppHandle& app, const std::string& name,
                                                              const Json& parameters) {
  auto skills = list_enabled_skills(app);
  if (!skills) return std::unexpected(tool_failed_error(std::move(skills.error())));
  const SkillManifest* skill = find_skill_by_name(*skills, name);
  if (skill == nullptr) {
    return std::unexpected(core_tool_error("SKILL_NOT_FOUND", "Skill '" + name + "' is not installed or enabled."));
  }
  auto request = build_skill_run_request(*skill, parameters);
  if (!request) {
    // Only this failure gets the hint about loading the Skill first; a failed listing or an
    // unknown name keeps its own error.
    auto error = tool_failed_error(std::move(request.error()));
    error.hint = std::string(kBuildHint);
    return std::unexpected(std::move(error));
  }
  Json summary{{"displayName", skill->display_name},
               {"id", skill->id},
               {"name", skill->name},
               {"version", skill->version ? Json(*skill->version) : Json(nullptr)}};
  return SkillRunPlan{skill->display_name, std::move(*request), std::move(summary), parameters};
}

// Gives the key on which both runtime calls of one run are built. The caller's key is used
// trimmed; a missing or blank one is replaced by tool name, time and counter, as in
// kiv_run_skill:1700000000000:0, where the counter separates runs that start in the same
// millisecond.
std::string idempotency_base(const std::optional<std::string>& key) {
  static std::atomic<std::uint64_t> counter{0};
  if (key) {
    const std::string_view trimmed = trim_white_space(*key);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kToolName) + ":" + std::to_string(unix_millis_now()) + ":" +
         std::to_string(counter.fetch_add(1));
}

// Missing members, and members of anything but an object, read as null, so callers can compare
// without checking the type first.
Json member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? Json(nullptr) : *found;
}

bool has_member(const Json& value, std::string_view key) { return value.is_object() && value.contains(key); }

// The runner's own output inside the runtime's answer.
Json runner_output(const Json& answer) {
  // Peels two layers: first data, unless null, or else result; then result or returnValue inside
  // that. {"ok":true,"data":{"result":"{\"ok\":false}"}} becomes {"ok":false}, and a layer that is
  // absent is passed over.
  Json container = answer;
  if (has_member(answer, "data") && !answer["data"].is_null()) {
    container = answer["data"];
  } else if (has_member(answer, "result")) {
    container = answer["result"];
  }
  Json runner = container;
  if (has_member(container, "result")) {
    runner = container["result"];
  } else if (has_member(container, "returnValue")) {
    runner = container["returnValue"];
  }
  return parse_embedded_json(runner);
}

RuntimeToolCall runtime_call(std::string tool, Json arguments, const SkillRunIds& ids, std::string key,
                             std::chrono::nanoseconds timeout) {
  RuntimeToolCall call;
  call.tool_name = std::move(tool);
  call.arguments = std::move(arguments);
  call.tool_use_id = ids.tool_use_id;
  call.idempotency_key = std::move(key);
  call.run_id = ids.run_id;
  call.timeout = timeout;
  return call;
}

}  // namespace

// Returns the first Skill in list order that matches by name, id or display name, so an earlier
// display name beats a later exact name. The pointer aims into skills and is valid only as long as
// that vector is unchanged.
const SkillManifest* find_skill_by_name(const std::vector<SkillManifest>& skills, std::string_view name) {
  const std::string_view wanted = trim_white_space(name);
  for (const auto& skill : skills) {
    if (ascii_equal_ignoring_case(skill.name, wanted) || ascii_equal_ignoring_case(skill.id, wanted) ||
        ascii_equal_ignoring_case(skill.display_name, wanted)) {
      return &skill;
    }
  }
  return nullptr;
}

// Puts the parameters in front of the runner as a global variable. U+2028 and U+2029 may stand raw
// in JSON, but older JavaScript engines take them as line ends and reject the string literal,
// hence the escapes.
std::string compose_skill_script(const Json& parameters, std::string_view script_text) {
  std::string json = parameters.dump();
  for (const std::string_view separator : {"\u2028", "\u2029"}) {
    const std::string escaped = separator == "\u2028" ? "\\u2028" : "\\u2029";
    for (auto at = json.find(separator); at != std::string::npos; at = json.find(separator, at + escaped.size())) {
      json.replace(at, separator.size(), escaped);
    }
  }
  return "var KIV_PARAMS = " + json + ";\n" + std::string(script_text);
}

// Only the first declared script counts as the runner. Nothing is read until the execution type
// and the scripts/ prefix have been checked.
std::expected<SkillRunRequest, std::string> build_skill_run_request(const SkillManifest& skill, const Json& parameters) {
  if (!skill.execution_type || *skill.execution_type != "script") {
    return std::unexpected("Skill '" + skill.name + "' is not a script-executed Skill.");
  }
  if (skill.scripts.empty()) {
    return std::unexpected("Skill '" + skill.name + "' does not declare a primary execution script.");
  }
  const std::string& declared = skill.scripts.front();
  // " ./scripts/run.jsx" is compared as "scripts/run.jsx"; the declared spelling goes on to
  // skill_runner_relative_path unchanged.
  const std::string entry = without_leading_dot_slash(trim_white_space(declared));
  if (entry.size() < 8 || !entry.starts_with("scripts/")) {
    return std::unexpected(std::string("Skill execution scripts must be stored under scripts/"));
  }
  auto runner = skill_runner_relative_path(skill, declared);
  if (!runner) return std::unexpected(std::move(runner.error()));
  // The runner's real path, read without following a link put there since, never a pipe or
  // device, and never past the bound of a Skill file.
  auto text = read_regular_file_prefix(runner->absolute, kMaxSkillManifestBytes, kSkillManifestNotRegular, false);
  if (text && text->size() > kMaxSkillManifestBytes) text = std::unexpected(std::string(kSkillManifestTooLarge));
  if (text && !is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) return std::unexpected("failed to read Skill runner " + declared + " as UTF-8 text: " + text.error());
  // Hash and size describe the runner file alone, without the KIV_PARAMS line, so they do not vary
  // with the parameters.
  return SkillRunRequest{runner->relative, compose_skill_script(parameters, *text), sha256_hex(*text), text->size()};
}

// Unwraps JSON that was encoded as text, as often as needed: the text "\"5\"" gives "5" and then
// the number 5. Text that does not parse, such as a plain name, is returned as the string it is.
Json parse_embedded_json(const Json& value) {
  Json current = value;
  while (current.is_string()) {
    Json parsed = parse_bounded_json_or_discarded(current.get_ref<const std::string&>());
    if (parsed.is_discarded()) break;
    current = std::move(parsed);
  }
  return current;
}

// Searches depth first through objects, arrays and JSON held in text. An object's own string under
// key wins over anything nested in it; a value of another type there is only searched like the
// rest. {"a":{"compName":"Main"}} gives Main.
std::optional<std::string> find_text_by_key(const Json& value, std::string_view key) {
  const Json v = parse_embedded_json(value);
  if (v.is_array()) {
    for (const auto& element : v) {
      if (auto found = find_text_by_key(element, key)) return found;
    }
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  const auto direct = v.find(key);
  if (direct != v.end() && direct->is_string()) return direct->get<std::string>();
  for (const auto& [name, member_value] : v.items()) {
    if (auto found = find_text_by_key(member_value, key)) return found;
  }
  return std::nullopt;
}

asio::awaitable<CoreToolOutcome> kiv_run_skill_tool(AppHandle app, Json arguments, SkillRunIds ids) {
  auto name = required_text_argument(arguments, "name");
  if (!name) co_return std::unexpected(tool_failed_error(std::move(name.error())));
  Json parameters = Json::object();
  // Absent parameters mean an empty object, but an explicit null is refused like any other
  // non-object.
  if (arguments.contains("parameters")) {
    if (!arguments["parameters"].is_object()) {
      co_return std::unexpected(
          core_tool_error("INVALID_TOOL_ARGUMENTS", "kiv_run_skill parameters must be a JSON object"));
    }
    parameters = arguments["parameters"];
  }
  auto preparing = run_on_blocking_pool(app.blocking_pool(), [app, name = *name, parameters] {
    return prepare_skill_run(app, name, parameters);
  });
  auto prepared = co_await std::move(preparing);
  // Two layers of failure: the outer one is the pool job itself, the inner one a refusal by
  // prepare_skill_run that already has its code.
  if (!prepared) co_return std::unexpected(core_tool_error("TOOL_INTERNAL_ERROR", std::move(prepared.error())));
  if (!*prepared) co_return std::unexpected(std::move(prepared->error()));
  SkillRunPlan plan = std::move(**prepared);
  const std::string base = idempotency_base(ids.idempotency_key);
  auto sidecar = managed_runtime_sidecar(app);
  Json data{{"parameters", plan.parameters},
            {"script", {{"bytes", plan.request.bytes}, {"path", plan.request.path}, {"sha256", plan.request.sha256}}},
            {"skill", plan.summary}};

  auto running = call_runtime_tool(sidecar, runtime_call("execute_raw_jsx", Json{{"script", plan.request.script}}, ids,
                                                          base + ":execute_raw_jsx", 60s));
  const Json answer = co_await std::move(running);
  // Anything but a literal true, a missing ok included, counts as not having run.
  if (member(answer, "ok") != Json(true)) {
    data["execution"] = answer;
    Json error = has_member(answer, "error")
                     ? answer["error"]
                     : Json{{"code", "SKILL_EXECUTION_FAILED"}, {"message", "The Skill runner did not return ok=true."}};
    co_return Json{{"data", std::move(data)},
                   {"error", std::move(error)},
                   {"ok", false},
                   {"summary", "Skill '" + plan.display_name + "' could not run in After Effects."},
                   {"toolName", kToolName}};
  }
  const Json output = runner_output(answer);
  data["execution"] = output;
  // Here only an explicit false is a failure: a runner that returns plain text or no ok at all
  // counts as succeeded.
  if (member(output, "ok") == Json(false)) {
    Json message = has_member(output, "error")     ? output["error"]
                   : has_member(output, "message") ? output["message"]
                                                   : Json("The installed Skill runner returned ok=false.");
    co_return Json{{"data", std::move(data)},
                   {"error",
                    {{"classification", "recoverable"},
                     {"code", "SKILL_EXECUTION_FAILED"},
                     {"details", default_tool_error_details()},
                     {"hint", kDefaultToolHint},
                     {"message", std::move(message)}}},
                   {"ok", false},
                   {"summary", "Skill '" + plan.display_name + "' reported an execution failure."},
                   {"toolName", kToolName}};
  }
  // The runner's name for the composition wins over the parameter. If the runner returns a blank
  // one, the parameter is not tried and the active context is read instead.
  std::optional<std::string> comp = find_text_by_key(output, "compName");
  if (!comp && plan.parameters.contains("compName") && plan.parameters["compName"].is_string()) {
    comp = plan.parameters["compName"].get<std::string>();
  }
  const bool named = comp && !trim_white_space(*comp).empty();
  const std::string readback_tool = named ? "get_comp_tree" : "get_active_context";
  const Json readback_arguments = named ? Json{{"compName", *comp}, {"detail", "full"}} : Json::object();
  const std::string reason = named
                                 ? "Verify the Skill mutation in the exact composition returned by the runner."
                                 : "Verify live AE state after the Skill mutation when no composition name was returned.";
  // The suffix keeps this key apart from the script's, as both share one base.
  auto reading = call_runtime_tool(sidecar, runtime_call(readback_tool, readback_arguments, ids, base + ":readback", 20s));
  Json readback = co_await std::move(reading);
  // ok reports the script run alone; a failed readback does not change it and shows up only in
  // evidence.result.
  co_return Json{{"data", std::move(data)},
                 {"evidence",
                  {{"readbackArguments", readback_arguments},
                   {"readbackTool", readback_tool},
                   {"reason", reason},
                   {"result", runtime_tool_answer(readback_tool, std::move(readback))}}},
                 {"ok", true},
                 {"summary", "Executed Skill '" + plan.display_name +
                                 "' from its installed runner and read back live AE state."},
                 {"toolName", kToolName}};
}

}  // namespace kiv
