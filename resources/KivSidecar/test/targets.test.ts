import { describe, expect, it } from "vitest";
import { canonicalToolName, changesProject, targetDeadlineMs, toolTarget } from "../src/targets.js";

describe("tool targets", () => {
  it.each([
    ["consult_craft", {}, "core", 660_000],
    ["remember", {}, "core", 660_000],
    ["kiv_run_skill", {}, "core", 660_000],
    ["view_frames", { frames: [{ image: "/a.png" }] }, "core", 660_000],
    ["view_frames", { range: { video: "/v.mp4" }, frames: [{ image: "/a.png" }] }, "runtime", 660_000],
    ["view_frames", { frames: [] }, "runtime", 660_000],
    ["generate_image", {}, "server", 420_000],
    ["generate_3d", {}, "server", 780_000],
    ["design_image_prompt", {}, "server", 180_000],
    ["deliver_files", {}, "client", 120_000],
    ["dock_button", {}, "client", 120_000],
    ["get_layer", {}, "runtime", 660_000],
    ["toString", {}, "runtime", 660_000],
  ])("%s %j runs in %s within %i ms", (name, args, target, deadline) => {
    expect(toolTarget(name, args)).toBe(target);
    expect(targetDeadlineMs(toolTarget(name, args)!, name)).toBe(deadline);
  });

  it("answers plans and questions itself", () => {
    expect(toolTarget("update_plan", {})).toBeUndefined();
    expect(toolTarget("request_user_input", {})).toBeUndefined();
  });

  it("gives a server tool without a budget none", () => {
    expect(targetDeadlineMs("server", "other")).toBe(0);
  });

  it("reads names and project changes as the registry does", () => {
    expect(canonicalToolName(" Generate-Image ")).toBe("generate_image");
    expect(changesProject("generate_3d", undefined)).toBe(true);
    expect(changesProject("copy_files", { changesProject: true })).toBe(true);
    expect(changesProject("get_layer", { changesProject: false })).toBe(false);
  });

  it.each([
    [{ action: "list" }, false],
    [{ action: "add" }, true],
    [{}, true],
    [undefined, true],
  ])("takes a marker call %j as a change: %s", (args, changes) => {
    const entry = { changesProject: true, readOnlyWhen: { action: ["list"] } };
    expect(changesProject("manage_markers", entry, args)).toBe(changes);
  });
});
