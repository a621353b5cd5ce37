// What the development host's end-to-end tests call directly: the page-run media tools,
// the reference SVG drawing, the plan answer, the event translation and folding, the
// desktop tools' icon sanitising and dispatch, the storyboard page sanitiser, and the
// memory synchronisation run.
export { runDesignImagePrompt } from './designImagePrompt';
export { runGenerate3d } from './generate3d';
export { runGenerateImage } from './generateImage';
export { harnessEventToConversationEvents } from './harnessEvents';
export { archivePlan, planFromEvents } from './plan';
export { resolvePlanApproval } from './planApproval';
export { rasterizeReferenceSvg } from './svgRaster';
export { buildTurnState, isCompleteResult } from './turnState';
export { resolveDockIcon, sanitizeDockIconSvg } from './tools/dockIconSvg';
export { dispatchToolCall } from './tools/dispatcher';
export { declareTools } from './tools/registry';
export { memoryPort } from './enginePorts';
export { sanitizeStoryboardPage } from './storyboardPage';
