import { describe, expect, it } from "vitest";
import { errorPayload, httpError } from "../src/envelope.js";

describe("error envelopes of refused model calls", () => {
  it.each([
    [402, '{"error":{"code":"insufficient_credits","details":{"balance":3,"minimumRequired":10}}}', "insufficient_credits", false, { balance: 3, minimumRequired: 10 }],
    [503, "<html>down</html>", "server_error", true, undefined],
    [501, "", "server_error", false, undefined],
    [425, "", "http_error", true, undefined],
    [418, "", "http_error", false, undefined],
    [401, '{"error":"expired"}', "unauthorized", false, undefined],
    [400, '{"error":{"code":42},"code":"top"}', "http_error", false, undefined],
    [400, '{"code":"  top_code  "}', "top_code", false, undefined],
    [400, `{"code":"${"x".repeat(81)}"}`, "http_error", false, undefined],
    [409, '{"code":"has blank"}', "conflict", false, undefined],
    [402, '{"error":{"code":"c","details":{"balance":"3"}}}', "c", false, undefined],
  ])("status %i with %s", (status, body, code, retryable, details) => {
    const envelope = httpError(status, body);
    expect(envelope).toMatchObject({ code, marker: "kiv_backend_command_error_v1", retryable, status });
    expect(envelope.message).toBe(`Kiv-Server backend returned ${status} (${code}).`);
    expect(envelope.details).toEqual(details);
  });

  it("gives the page the code, message, classification and the envelope", () => {
    const envelope = httpError(402, '{"error":{"code":"insufficient_credits"}}');
    expect(errorPayload(envelope)).toEqual({
      code: "insufficient_credits",
      message: "Kiv-Server backend returned 402 (insufficient_credits).",
      classification: "fatal",
      backendError: envelope,
    });
    expect(errorPayload(httpError(503, "")).classification).toBe("recoverable");
  });
});
