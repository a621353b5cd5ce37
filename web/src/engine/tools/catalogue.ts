// The desktop's own tools as the agent sees them: one description each, with the
// model-facing text, the input schema and what the tool touches.
import type { JsonObject } from '../../stores/values';

export interface DesktopToolDescription {
  name: string;
  resident: boolean;
  brief: string;
  area: string;
  catalogOrder?: number;
  displayName: string;
  category: string;
  description: string;
  inputSchema: JsonObject;
  affects?: string[];
  changesProject: boolean;
  summaryTemplate?: string;
}

const WITH_USER = 'Working with the user';
const ASSETS = 'Assets and generation';
const IMAGE_SIZE_VALUES = ['square', 'landscape_4_3', 'landscape_16_9', 'portrait_4_3', 'portrait_16_9'];

const text = (description: string, extra: JsonObject = {}): JsonObject => ({ type: 'string', description, ...extra });
const flag = (description: string, extra: JsonObject = {}): JsonObject => ({ type: 'boolean', description, ...extra });
const whole = (description: string, minimum: number, maximum: number, extra: JsonObject = {}): JsonObject => ({
  type: 'integer',
  description,
  minimum,
  maximum,
  ...extra,
});
const oneOf = (description: string, values: string[], extra: JsonObject = {}): JsonObject => ({ type: 'string', enum: values, description, ...extra });
const list = (description: string, items: JsonObject, extra: JsonObject = {}): JsonObject => ({ type: 'array', items, description, ...extra });
const object = (properties: JsonObject, required: string[] = [], description?: string): JsonObject => ({
  type: 'object',
  ...(description === undefined ? {} : { description }),
  properties,
  required,
  additionalProperties: false,
});

const consultCraft: DesktopToolDescription = {
  name: 'consult_craft',
  resident: true,
  area: WITH_USER,
  displayName: '查询 AE 制作建议',
  category: 'kiv.core',
  affects: [],
  changesProject: false,
  brief: 'Look up AE production advice.',
  description:
    'Look up AE production advice on expressions, rigging, effects, stylization, color, typography, motion, timing, transitions, layout, space-3d, audio and output; return matching techniques, property paths, matchNames, effect uses and parameter meanings, and expression API syntax. Use when unsure, once before new production and once before delivery; use get_layer or list_installed for names in this installation. Read-only; if no advice matches, use your own judgment and identify it as such.',
  inputSchema: object(
    {
      question: text('The production question in plain words.', { minLength: 1, maxLength: 2000 }),
      scope: text('Optional area to narrow the advice, for example expressions or typography.', { maxLength: 100 }),
    },
    ['question'],
  ),
};

const suggestCraft: DesktopToolDescription = {
  name: 'suggest_craft',
  resident: false,
  area: WITH_USER,
  catalogOrder: 42,
  displayName: '记录一条经验',
  category: 'kiv.core',
  affects: [],
  changesProject: false,
  brief: 'Record general AE tips from user corrections or confirmed in Skill study; max 10 per turn.',
  description:
    'Record one reusable AE technique as a local candidate for admin review. Use after an explicit user correction has been applied and verified, or for a general technique confirmed while studying a project by following a Skill. Use remember for personal preferences and report tool bugs as feedback. Main conversation only, up to 10 candidates per turn without repeating the same content; mere value, colour or duration changes are not candidates and current rules do not change.',
  inputSchema: object(
    {
      userDoing: text('What the user was doing when the technique came up.', { minLength: 1, maxLength: 300 }),
      kivDid: text('What Kiv did before the correction or confirmation.', { minLength: 1, maxLength: 300 }),
      userExpects: text('The reusable technique the user expects instead.', { minLength: 1, maxLength: 300 }),
      topicHint: text('Optional topic, for example rigging or timing.', { maxLength: 100 }),
    },
    ['userDoing', 'kivDid', 'userExpects'],
  ),
};

const deliverFiles: DesktopToolDescription = {
  name: 'deliver_files',
  resident: true,
  area: WITH_USER,
  displayName: '交付文件',
  category: 'kiv.core',
  affects: [],
  changesProject: false,
  summaryTemplate: '已交付文件。',
  brief: 'Hand files to the user as file cards.',
  description:
    'Hand files or Skill folders containing SKILL.md to the user as cards with Run, Import, Open or Add to Kiv Skills actions. Use for every file handoff, including earlier files or user-supplied files; writing a file alone does not deliver it. Main conversation only, absolute paths; do not write paths or describe where the file cards are in the reply, or ask whether to add a Dock button or copy to a scripts directory.',
  inputSchema: object(
    {
      paths: list(
        'Absolute paths of 1–20 files or Skill folders containing SKILL.md; .kiv-files/skills/<name> is allowed; other Kiv internal paths cannot be delivered.',
        { type: 'string', minLength: 1 },
        { minItems: 1, maxItems: 20 },
      ),
      note: text('Optional short note shown with the files.'),
    },
    ['paths'],
  ),
};

const dockFindIcon: DesktopToolDescription = {
  name: 'dock_find_icon',
  resident: false,
  area: WITH_USER,
  catalogOrder: 46,
  displayName: '查找图标',
  category: 'kiv.core',
  affects: [],
  changesProject: false,
  summaryTemplate: '已查找图标。',
  brief: 'Search icons for a Dock button.',
  description:
    'Search bundled Quorix icons and return matching names. Use before choosing a Dock button icon; use dock_button to store the button. Main conversation only; English action keywords, partial names and typos are supported; use a returned quorix:name.',
  inputSchema: object(
    {
      query: text('English action keywords or a partial icon name.', { minLength: 1, maxLength: 64 }),
      limit: whole('How many names to return.', 1, 12, { default: 12 }),
    },
    ['query'],
  ),
};

const dockIcon: JsonObject = {
  description: 'The button icon: a library icon name or a small static SVG.',
  oneOf: [
    object({ type: oneOf('A library icon.', ['icon']), name: text('A quorix:<name> returned by dock_find_icon.', { pattern: '^quorix:' }) }, ['type', 'name']),
    object(
      {
        type: oneOf('A raw SVG icon.', ['svg']),
        svg: text('At most 4 KiB static geometric SVG, normalized to 24×24 monochrome; scripts, events and resources are rejected.'),
      },
      ['type', 'svg'],
    ),
  ],
};

const dockButton: DesktopToolDescription = {
  name: 'dock_button',
  resident: false,
  area: WITH_USER,
  catalogOrder: 45,
  displayName: '管理按钮',
  category: 'kiv.core',
  affects: ['dock'],
  changesProject: false,
  summaryTemplate: '已管理按钮。',
  brief: 'Add, change or remove a Kiv Dock button.',
  description:
    'Add, update or remove an account Dock button and return its id. Use when the user requests a button or clicks the delivery card’s Dock action; read the kiv-dock Skill first, execute final code successfully, then confirm adding or changing it with the user. Use deliver_files for file handoff; after rejection do not ask again for the same code this session. Main conversation only; add needs name/icon/content, update needs id and a changed field, remove needs id; omitted fields stay; use dock_find_icon for icons, repair validation once at most and never blindly retry unknown writes.',
  inputSchema: object(
    {
      action: oneOf('What to do with the button.', ['add', 'update', 'remove']),
      id: text('The button id returned by add; required for update and remove.', { minLength: 1 }),
      name: text("Short verb-first button name in the user's language; at most 12 Unicode characters.", { minLength: 1 }),
      icon: dockIcon,
      content: object(
        {
          type: oneOf('The kind of code.', ['jsx', 'expression']),
          code: text(
            'At most 64 KiB of successfully executed, self-contained code; no secrets, absolute paths, URLs, project IDs, file access or networking.',
            { minLength: 1 },
          ),
          verifiedBy: text(
            'The tool call ID of the earlier successful execute_raw_jsx (jsx) or set_property with expression (expression) call itself in this conversation; its final code must match content.code; dryRun is not verification.',
            { minLength: 1 },
          ),
        },
        ['type', 'code', 'verifiedBy'],
        'The code the button runs.',
      ),
    },
    ['action'],
  ),
};

const copyFiles: DesktopToolDescription = {
  name: 'copy_files',
  resident: false,
  area: ASSETS,
  catalogOrder: 40,
  displayName: '复制文件',
  category: 'kiv.core',
  affects: ['filesystem'],
  changesProject: true,
  summaryTemplate: '已复制文件。',
  brief: 'Copy files or folders into a .kiv-files directory.',
  description:
    'Copy files or directories into .kiv-files and return per-item results, committed bytes and copied/failed counts. Use to bring existing files into project/system storage; use deliver_files to hand files to the user. Absolute paths only, no symlinks at any level; a trailing / appends the source name; overwrite defaults false and true merges directories/replaces files without type conflicts; files publish atomically, but failed directories may retain completed files; inspect failures before retrying; sources stay unchanged.',
  inputSchema: object(
    {
      items: list(
        '1–200 files/directories; limits: 2 GiB per file, 10 GiB total per call, 20,000 entries and 64 directory levels per item.',
        object(
          {
            from: text('Absolute source path.', { minLength: 1 }),
            to: text('Absolute destination inside .kiv-files; a trailing / appends the source name.', { minLength: 1 }),
          },
          ['from', 'to'],
        ),
        { minItems: 1, maxItems: 200 },
      ),
      overwrite: flag('Replace existing files and merge directories.', { default: false }),
    },
    ['items'],
  ),
};

const composeImage: DesktopToolDescription = {
  name: 'compose_image',
  resident: false,
  area: ASSETS,
  catalogOrder: 39,
  displayName: '合成图片',
  category: 'kiv.core',
  affects: ['filesystem'],
  changesProject: false,
  summaryTemplate: '图片已合成。',
  brief: 'Compose SVG and PNG layers into one PNG.',
  description:
    "Compose SVG/PNG layers offline into one PNG and return its path, dimensions, hash and readback evidence. Use to combine existing art; use generate_image for new art and view_frames to inspect the result. Inputs and output are relative to the current project's .kiv-files, with no symlinks; width and height are required, last layer is on top, and SVG must be static without resources, filters or active content.",
  inputSchema: object(
    {
      outputPath: text('Relative output path ending in .png.', { pattern: '^(?!\\.)[A-Za-z0-9_.-]+(?:/(?!\\.)[A-Za-z0-9_.-]+)*\\.png$' }),
      width: whole('Canvas width in pixels.', 1, 16384),
      height: whole('Canvas height in pixels (canvas at most 16777216 pixels).', 1, 16384),
      background: text('Canvas colour #RRGGBB or #RRGGBBAA.', { pattern: '^#(?:[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$', default: '#FFFFFF' }),
      layers: list(
        'Up to 100 layers, last on top (64 MB total input; each SVG at most 256 KB, PNG 16 MB and 16777216 pixels).',
        object(
          {
            path: text('Relative SVG or PNG path.', { minLength: 1 }),
            x: whole('Left offset in pixels.', -2147483648, 2147483647, { default: 0 }),
            y: whole('Top offset in pixels.', -2147483648, 2147483647, { default: 0 }),
            scale: { type: 'number', exclusiveMinimum: 0, maximum: 16, default: 1, description: 'Scale factor.' },
            opacity: { type: 'number', minimum: 0, maximum: 1, default: 1, description: 'Layer opacity.' },
            blendMode: oneOf('How the layer blends.', ['normal', 'multiply', 'screen'], { default: 'normal' }),
          },
          ['path'],
        ),
        { maxItems: 100 },
      ),
    },
    ['outputPath', 'width', 'height', 'layers'],
  ),
};

const designImagePrompt: DesktopToolDescription = {
  name: 'design_image_prompt',
  resident: false,
  area: ASSETS,
  catalogOrder: 37,
  displayName: 'Design Image Prompt',
  category: 'kiv.core',
  affects: ['credits'],
  changesProject: false,
  summaryTemplate: 'Compiled a production image prompt.',
  brief: 'Turn a plain description into production image prompts.',
  description:
    'Compile an image brief into Chinese/English production prompts, possibly split into several elements. Use before generate_image and pass each promptEn as its prompt; use compose_image to composite existing art. Transparent assets use native alpha with no green backdrop; green is only the keying fallback.',
  inputSchema: object(
    {
      brief: text('The image brief in plain words.'),
      transparent: flag('Whether the asset needs transparency.'),
      purpose: oneOf('What the image is for.', ['asset', 'scene', 'moodboard', 'skill_cover']),
      background: oneOf('The background the prompt asks for.', ['green', 'transparent', 'opaque']),
      referenceAttachmentIds: list('Attachment ids of reference images.', { type: 'string' }),
      elementHint: text('Optional hint on how to split the brief into elements.'),
      size: oneOf('The image size.', IMAGE_SIZE_VALUES),
    },
    ['brief'],
  ),
};

const generate3d: DesktopToolDescription = {
  name: 'generate_3d',
  resident: false,
  area: ASSETS,
  catalogOrder: 38,
  displayName: 'generate_3d',
  category: 'kiv.core',
  changesProject: true,
  brief: 'Generate a 3D prop model (GLB).',
  description:
    'Generate one prop-level GLB and return its local path, face count, bounds and credits. Use for a single 3D object; use generate_image for flat art. Supply imageAttachmentId or prompt; a clean single-object image is preferred, download goes to .kiv-files/assets; import_asset imports separately when supported; inspect 2–4 turntable views before user confirmation.',
  inputSchema: object({
    imageAttachmentId: text('Attachment id of the source image.', { minLength: 1, maxLength: 128 }),
    prompt: text('Description of the prop when no image is given.', { minLength: 1, maxLength: 1024 }),
    maxFaces: whole('Face budget of the model.', 40000, 500000, { default: 50000 }),
    textured: flag('Whether the model is textured.', { default: true }),
    purpose: text('What the model is for.', { minLength: 1, maxLength: 128 }),
  }),
};

const generateImage: DesktopToolDescription = {
  name: 'generate_image',
  resident: false,
  area: ASSETS,
  catalogOrder: 36,
  displayName: 'Generate Image',
  category: 'kiv.core',
  affects: ['filesystem', 'credits'],
  changesProject: false,
  summaryTemplate: 'Generated an image with Kiv Server.',
  brief: 'Generate an image, optionally transparent, and download it.',
  description:
    'Generate/download an image and return its path, dimensions, alpha, attachment/job ids, reuse details and actual credits. For assets, write a production prompt following kiv-generate-asset; use compose_image for existing SVG/PNG layers. Prefer transparent:true for cut-outs and standard mode; hard needs modeReason; inspect hasAlpha, then import_asset or view_frames; references are uploaded to Kiv Server and generation follows per-image billing; for a different reused image set reuse.fresh and exclude the previous reuse.itemId.',
  inputSchema: object(
    {
      prompt: text('The production prompt.'),
      transparent: flag('Generate with native alpha.'),
      mode: oneOf('Generation mode.', ['standard', 'hard']),
      modeReason: text('Why hard mode is needed.'),
      reuse: object(
        {
          allow: flag('Allow reusing an earlier matching image.'),
          fresh: flag('Ask for a different image than the reused one.'),
          excludeItemIds: list('Reuse item ids to exclude.', { type: 'string', minLength: 1, maxLength: 128 }, { maxItems: 100 }),
        },
        [],
        'Reuse of earlier images.',
      ),
      promptElementId: text('The element id from design_image_prompt.'),
      size: oneOf('The image size.', IMAGE_SIZE_VALUES),
      quality: oneOf('Image quality.', ['low', 'medium', 'high']),
      background: oneOf('Background handling.', ['auto', 'transparent', 'opaque']),
      referenceAttachmentIds: list('Attachment ids of reference images.', { type: 'string' }),
      referencePaths: list('Local reference image paths.', { type: 'string', minLength: 1 }, { maxItems: 8 }),
      purpose: oneOf('What the image is for.', ['asset', 'skill_cover', 'moodboard', 'other']),
      verbose: flag('Return the full result details.'),
    },
    ['prompt'],
  ),
};

const updatePlan: DesktopToolDescription = {
  name: 'update_plan',
  resident: false,
  area: WITH_USER,
  catalogOrder: 41,
  displayName: 'Update Plan',
  category: 'kiv.core',
  affects: ['runtime'],
  changesProject: false,
  summaryTemplate: "Updated Kiv's visible plan.",
  brief: 'Show or update the task plan for multi-step work and get approval.',
  description:
    'Show or update a task plan and return stable step ids. Use for 3+ steps or independent goals; do a single edit directly. Main conversation only; read only until approval, which is needed once before execution; updates to an approved unfinished plan continue without re-approval. Include only real work, never routine verification/reporting tail steps; titles use the user’s language without paths, tool names or jargon; at most one in_progress; reuse ids, optionally pass planStepId on writes, mark done as you go or skipped with a reason; continue execution after updating.',
  inputSchema: object(
    {
      title: text('The plan title.'),
      explanation: text('Why the plan changed.'),
      plan: list(
        'The steps in order.',
        object(
          {
            id: text('Stable step id; reuse it on updates.'),
            title: text("Short step title in the user's language.", { maxLength: 12 }),
            step: text('What the step does.'),
            kind: oneOf('The kind of work.', ['read', 'edit', 'verify', 'deliver']),
            status: oneOf('The step status.', ['pending', 'in_progress', 'completed', 'failed', 'skipped']),
            note: text('A note, for example why a step was skipped.'),
          },
          ['kind', 'status'],
        ),
      ),
    },
    ['plan'],
  ),
};

const requestUserInput: DesktopToolDescription = {
  name: 'request_user_input',
  resident: true,
  area: WITH_USER,
  displayName: 'Request User Input',
  category: 'kiv.core',
  affects: ['runtime'],
  changesProject: false,
  summaryTemplate: 'Requested structured user input.',
  brief: 'Ask the user a question and wait for their answer.',
  description:
    'Ask the user a question and wait for their answer in a question card. Use for a missing key input, ambiguous target or irreversible action; read the scene when it can answer instead. Use images to show local pictures. Main conversation only; never ask in reply text, and call in the same response as announcing the question.',
  inputSchema: object(
    {
      images: list('Local image paths shown with the question.', { type: 'string' }),
      questions: list(
        'The questions to ask.',
        object(
          {
            id: text('Question id.'),
            header: text('Short header of the question.'),
            question: text('The question itself.'),
            options: list(
              'The answers to choose from.',
              object({ label: text('The option label.'), description: text('What choosing it means.') }, ['label', 'description']),
            ),
          },
          ['header', 'question', 'options'],
        ),
      ),
    },
    ['questions'],
  ),
};

const runSkill: DesktopToolDescription = {
  name: 'kiv_run_skill',
  resident: false,
  area: WITH_USER,
  catalogOrder: 44,
  displayName: 'Run Skill',
  category: 'kiv.skill',
  affects: ['skills', 'ae.edit'],
  changesProject: true,
  summaryTemplate: 'Executed an installed Skill and verified live AE state.',
  brief: 'Run a script Skill’s installed runner.',
  description:
    'Run an installed script Skill’s exact runner and return live AE readback evidence. Use after loading its SKILL.md with Skill; use execute_raw_jsx for one-off scripts. Select installed name and task parameters from the Skill; Kiv resolves the installed version and runs the complete script without exposing runner source.',
  inputSchema: object(
    {
      name: text('The installed Skill name.'),
      parameters: { type: 'object', description: 'Task parameters the Skill names.', additionalProperties: true },
    },
    ['name'],
  ),
};

const CATALOGUE: readonly DesktopToolDescription[] = [
  consultCraft,
  suggestCraft,
  deliverFiles,
  dockFindIcon,
  dockButton,
  copyFiles,
  composeImage,
  designImagePrompt,
  generate3d,
  generateImage,
  updatePlan,
  requestUserInput,
  runSkill,
];

// The names handed to the harness as the desktop's own tools, in the harness's order.
export const CORE_TOOL_NAMES: readonly string[] = [
  'consult_craft',
  'suggest_craft',
  'copy_files',
  'deliver_files',
  'compose_image',
  'design_image_prompt',
  'generate_image',
  'generate_3d',
  'update_plan',
  'request_user_input',
  'dock_find_icon',
  'dock_button',
  'kiv_run_skill',
];

export function desktopToolCatalogue(): DesktopToolDescription[] {
  return structuredClone(CATALOGUE) as DesktopToolDescription[];
}

export function coreToolNames(): string[] {
  return [...CORE_TOOL_NAMES];
}
