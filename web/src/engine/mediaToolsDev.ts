// What the development host's end-to-end tests call directly: the page-run media tools,
// the reference SVG drawing and the plan approval answer.
export { runDesignImagePrompt } from './designImagePrompt';
export { runGenerate3d } from './generate3d';
export { runGenerateImage } from './generateImage';
export { resolvePlanApproval } from './planApproval';
export { rasterizeReferenceSvg } from './svgRaster';
