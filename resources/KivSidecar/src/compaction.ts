// Context compaction: once a model call reports more tokens than the session's threshold, the
// older conversation is replaced by the model's own summary of it, and the next call starts a
// new response chain with that summary and everything the user sent in the current turn.
import { isObject, nonNegativeInteger, type Json, type JsonObject } from "./json.js";

export const SUMMARY_REQUEST =
  "Summarise the conversation so far for your own later use, because the earlier messages will be dropped: the user's goals and preferences, decisions made, the project facts you verified (exact names of compositions, layers and files), the work done and what is still open. Plain text, at most 400 words. Do not call tools.";

export function compactionThreshold(config: JsonObject): number | undefined {
  const value = nonNegativeInteger(config.compactionThresholdTokens);
  return value !== undefined && value > 0 ? value : undefined;
}

// A message the user wrote (text, possibly with images), as opposed to the images that carry
// a tool's answer.
export function isUserText(item: Json): boolean {
  return isObject(item) && item.type === "message" && item.role === "user" && Array.isArray(item.content) && item.content.some((part) => isObject(part) && part.type === "input_text");
}

export function compactedInput(summary: string, userItems: Json[]): Json[] {
  const note = `<conversation-summary>\nThe earlier conversation was compacted. Its summary:\n\n${summary}\n</conversation-summary>`;
  return [{ type: "message", role: "user", content: [{ type: "input_text", text: note }] }, ...userItems];
}
