import { describe, expect, it } from "vitest";
import { OUTPUT_LIMIT, modelToolOutput } from "../src/tool_output.js";

describe("tool outputs for the model", () => {
  it("takes image data URLs out in order, numbering from the first free image", () => {
    const png = "data:image/png;base64,AAAA";
    const jpeg = "data:image/jpeg;base64,BBBB";
    const result = modelToolOutput({ ok: true, frames: [{ image: png }, { image: jpeg }], note: "data:text/plain,x" }, 3);
    expect(JSON.parse(result.output)).toEqual({ ok: true, frames: [{ image: "[image 3]" }, { image: "[image 4]" }], note: "data:text/plain,x" });
    expect(result.images).toEqual([png, jpeg]);
  });

  it.each([
    [OUTPUT_LIMIT - 2, false],
    [OUTPUT_LIMIT + 10, true],
  ])("a text of %i characters is cut: %s", (length, cut) => {
    const result = modelToolOutput("x".repeat(length));
    expect(result.output.length).toBeLessThanOrEqual(OUTPUT_LIMIT);
    expect(result.output.endsWith("…[output truncated]")).toBe(cut);
  });

  it("answers null for a missing output", () => {
    expect(modelToolOutput(undefined).output).toBe("null");
  });
});
