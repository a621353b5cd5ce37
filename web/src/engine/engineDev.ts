// What the development host's end-to-end tests call directly: the page-run media tools,
// the reference SVG drawing, the plan answer, and the event translation and folding.
export { runDesignImagePrompt } from './designImagePrompt';
export { runGenerate3d } from './generate3d';
export { runGenerateImage } from './generateImage';
export { harnessEventToConversationEvents } from './harnessEvents';
export { archivePlan, planFromEvents } from './plan';
export { resolvePlanApproval } from './planApproval';
export { rasterizeReferenceSvg } from './svgRaster';
export { buildTurnState, isCompleteResult } from './turnState';
