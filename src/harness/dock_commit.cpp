/*
 * Replaces an account's Dock content if it still matches what the page expected, then tells the
 * agent how it went. commit_dock_and_reply checks the session and account, claims the request,
 * registers a cancellable run, and sends write_dock to the blocking pool. write_dock takes a
 * snapshot, compares, commits, and takes a second snapshot to confirm the content before
 * announcing the change. Once the claim succeeds a tool result is sent whether or not the write
 * did, so the agent's request is answered either way.
 */
#include "harness/dock_commit.hpp"

#include "app/blocking_pool.hpp"
#include "base/json_members.hpp"
#include "files/app_services.hpp"
#include "files/files_state.hpp"
#include "files/memory_event.hpp"
#include "files/memory_sync.hpp"
#include "harness/prepared_commands.hpp"
#include "harness/host_client_requests.hpp"

namespace kiv {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view kLocalAccount = "__local__";
constexpr std::uint64_t kDockStateFormat = 2;

// One answer serves every failed write, including those that stop before the commit, such as a
// changed Dock or a cancellation. It claims no more than an unknown outcome and tells the agent to
// read the Dock before retrying.
Json dock_write_failure() {
  return Json{{"ok", false},
              {"error",
               {{"code", "DOCK_WRITE_FAILED"},
                {"message", "按钮保存结果尚未确认，请重新查看。"},
                {"classification", "unknown_outcome"},
                {"hint", "Read the existing Dock before retrying."}}},
              {"execution", {{"outcome", "unknown"}}}};
}

std::optional<std::string> snapshot_dock(const Json& snapshot) {
  const Json* files = json_member(snapshot, "files");
  return files ? optional_text_member(*files, "dock") : std::nullopt;
}

Json commit_request(const Json& snapshot, const DockCommitInput& input) {
  const Json state = json_member_or_null(snapshot, "state");
  // A state in format 2 is sent back unchanged. Any other or missing format is replaced by an
  // empty format 2 state, while expectedState still carries what was read, so the commit compares
  // against the real earlier state.
  const bool current_format = json_unsigned_member(state, "format") == kDockStateFormat;
  return Json{{"expectedState", state},
              {"state", current_format ? state : Json{{"format", kDockStateFormat}, {"items", Json::object()}}},
              {"name", "dock"},
              {"expectedContent", input.expected ? Json(*input.expected) : Json()},
              {"content", input.content}};
}

// The compare-and-swap of the Dock file; runs on the blocking pool.
std::expected<std::string, std::string> write_dock(const AppHandle& app, const DockCommitInput& input,
                                                   const RunCancelFlag& cancel) {
  const auto files = app.state<KivFilesState>();
  const EmitMemoryChanged emit = memory_changed_emitter(app);
  auto snapshot = memory_sync_snapshot(files, input.account_id, emit);
  if (!snapshot) return Failure(std::move(snapshot.error()));
  // Both sides are optional, so an absent expectation matches just an absent Dock and not one that
  // holds empty text. Without this check the page could overwrite an edit it never saw.
  if (snapshot_dock(*snapshot) != input.expected) return Failure("Dock changed before commit");
  // The last look at the flag comes right before the commit. A cancellation arriving later does
  // not stop this function, which goes on to read back and announce.
  if (cancel.is_cancelled()) return Failure("Dock operation cancelled");
  if (auto committed = memory_sync_commit(files, input.account_id, commit_request(*snapshot, input), emit);
      !committed) {
    return Failure(std::move(committed.error()));
  }
  auto readback = memory_sync_snapshot(files, input.account_id, emit);
  if (!readback) return Failure(std::move(readback.error()));
  // An absent Dock in the second snapshot also counts as a mismatch. The announcement below is
  // reached only after this check, so this event is not emitted for unconfirmed content.
  if (snapshot_dock(*readback) != input.content) return Failure("Dock readback mismatch");
  (void)app.emit_app_event(kMemoryChangedEvent, memory_changed_payload(input.account_id, "dock"));
  return input.content;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> commit_dock_and_reply(AppHandle app, SidecarSupervisor& state,
                                                                              DockCommitInput input) {
  std::optional<Json> config;
  {
    std::lock_guard host(state.host_mutex);
    config = session_config_value(state.host, input.session_id);
  }
  if (!config) co_return Failure("Unknown session");
  // A session without an accountId counts as the local account. The check precedes the claim, so a
  // page holding another account's Dock fails without using up the request.
  if (optional_text_member(*config, "accountId").value_or(std::string(kLocalAccount)) != input.account_id) {
    co_return Failure("Dock account changed");
  }
  std::expected<std::string, std::string> run_id;
  {
    std::lock_guard host(state.host_mutex);
    // The claim passes the generation, request id and epoch the page was given, and yields the run
    // id needed below. An error here ends the commit before the Dock is touched and without
    // sending a tool result.
    run_id = claim_dock_commit(state.host, input.session_id, input.generation, input.request_id, input.claim_epoch);
  }
  if (!run_id) co_return Failure(std::move(run_id.error()));
  // Registered before the pool job starts, and kept in this frame until the reply is sent, so that
  // the write can be cancelled by run id through the flag it is handed.
  const RunRegistration run = state.runs->register_run(*run_id, RunKind::CoreTool);

  auto written = flatten_pool_result(
      co_await run_on_blocking_pool(app.blocking_pool(), [&] { return write_dock(app, input, *run.flag()); }));
  Json command = {{"type", "tool.result"},
                  {"sessionId", input.session_id},
                  {"generation", input.generation},
                  {"requestId", input.request_id},
                  {"output", written ? input.output : dock_write_failure()},
                  {"hostResult", true}};
  auto sent = co_await send_prepared_harness_command(app, std::move(command));
  // A failed send is reported to the page even when the Dock was written, so an error from this
  // function does not prove the content is unchanged. A write error is returned after the agent
  // has had its answer.
  if (!sent) co_return Failure(std::move(sent.error()));
  co_return written;
}

}  // namespace kiv
