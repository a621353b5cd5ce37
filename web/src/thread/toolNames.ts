// People-facing names of the agent's tools: the After Effects tool table, the core tool
// table and the fallback that builds a title from the tool's own name.
import type { Locale } from '../texts/tables';
import { translate } from '../texts/translate';

type Label = readonly [en: string, zh: string];

// After Effects tools, keyed by the name without its server prefix and "ae_".
export const AE_TOOL_LABELS: Readonly<Record<string, Label>> = {
  load_ae_tools: ['Load AE Tools', '加载 AE 工具'],
  check_ae_connection: ['Check AE Connection', '检查 AE 连接'],
  get_active_context: ['Get Active Context', '读取当前上下文'],
  get_comp: ['Read Composition', '读取合成'],
  get_layer: ['Read Layer', '读取图层'],
  get_project: ['Read Project', '读取项目'],
  get_comp_tree: ['Get Comp Tree', '读取合成结构'],
  get_comp_summary: ['Get Comp Summary', '读取合成摘要'],
  get_layer_info: ['Get Layer Info', '读取图层信息'],
  get_layer_property_tree: ['Get Property Tree', '读取属性树'],
  get_project_info: ['Get Project Info', '读取项目信息'],
  get_project_tree: ['Get Project Tree', '读取项目结构'],
  list_footage: ['List Footage', '列出素材'],
  list_installed: ['List Installed Resources', '列出已安装资源'],
  list_installed_effects: ['List Installed Effects', '列出已安装效果'],
  proof_comp: ['Check Composition', '检查合成'],
  find: ['Find Items', '查找项目'],
  find_layer: ['Find Layer', '查找图层'],
  find_project_item: ['Find Project Item', '查找项目条目'],
  import_asset: ['Import Asset', '导入素材'],
  import_generated_asset: ['Import Generated Asset', '导入生成的素材'],
  create_composition: ['Create Composition', '创建合成'],
  delete_composition: ['Delete Composition', '删除合成'],
  precompose_layers: ['Precompose', '预合成'],
  render_comp: ['Render Comp', '渲染合成'],
  project_checkpoint: ['Project Checkpoint', '项目检查点'],
  open_project: ['Open Project', '打开项目'],
  reduce_project: ['Reduce Project', '精简项目'],
  create_layer: ['Create Layer', '创建图层'],
  create_solid_layer: ['Create Solid', '创建纯色层'],
  create_null_layer: ['Create Null', '创建空对象'],
  create_text_layer: ['Create Text Layer', '创建文字图层'],
  create_shape_layer: ['Create Shape Layer', '创建形状图层'],
  set_layer: ['Set Layer', '设置图层'],
  set_layer_parent: ['Set Parent', '设置父级'],
  reorder_layers: ['Reorder Layers', '调整图层顺序'],
  batch_rename_layers: ['Rename Layers', '重命名图层'],
  set_track_matte: ['Set Track Matte', '设置轨道遮罩'],
  stagger_layers_or_keyframes: ['Stagger', '错开排列'],
  set_property: ['Set Property', '设置属性'],
  set_text: ['Set Text', '设置文字'],
  apply_expression: ['Apply Expression', '应用表达式'],
  set_source_text_keyframes: ['Set Text Keyframes', '设置文字关键帧'],
  set_text_style: ['Set Text Style', '设置文字样式'],
  add_effect_with_params: ['Add Effect', '添加效果'],
  apply_effect_preset: ['Apply Effect Preset', '应用效果预设'],
  batch_ops: ['Batch Edits', '批量编辑'],
  get_path: ['Get Path', '读取路径'],
  set_path: ['Set Path', '设置路径'],
  path_from_primitive: ['Path from Primitive', '由图元生成路径'],
  path_transform: ['Transform Path', '变换路径'],
  animate_path: ['Animate Path', '路径动画'],
  create_mask: ['Create Mask', '创建蒙版'],
  convert_parametric_to_path: ['Convert to Path', '转换为路径'],
  get_shape_contents: ['Get Shape', '读取形状'],
  edit_shape_contents: ['Edit Shape', '编辑形状'],
  path_from_text: ['Path from Text', '由文字生成路径'],
  view_frames: ['View Frames', '查看画面'],
  snapshot_frame: ['Snapshot Frame', '截取画面'],
  snapshot_sheet: ['Capture Contact Sheet', '截取联系表'],
  review_motion: ['Review Motion', '检查动画'],
  save_project: ['Save Project', '保存项目'],
  duplicate_layer: ['Duplicate Layer', '复制图层'],
  set_layer_timing: ['Set Layer Timing', '设置图层时间'],
  split_layer: ['Split Layer', '拆分图层'],
  manage_markers: ['Manage Markers', '管理标记'],
  analyze_audio: ['Analyze Audio', '分析音频'],
  edit_keyframes: ['Edit Keyframes', '编辑关键帧'],
  reverse_keyframes: ['Reverse Keyframes', '反转关键帧'],
  add_text_animator: ['Add Text Animator', '添加文字动画器'],
  set_comp_settings: ['Set Comp Settings', '设置合成参数'],
  duplicate_comp: ['Duplicate Comp', '复制合成'],
  clone_comp_structure: ['Clone Comp Structure', '克隆合成结构'],
  replace_footage: ['Replace Footage', '替换素材'],
  manage_folder: ['Manage Folder', '管理文件夹'],
  add_texture_layers: ['Add Texture Layers', '添加纹理图层'],
  create_camera: ['Create Camera', '创建摄像机'],
  create_light: ['Create Light', '创建灯光'],
  set_viewer: ['Set Viewer', '设置查看器'],
  open_comp: ['Open Comp', '打开合成'],
  set_current_time: ['Set Current Time', '设置当前时间'],
  select_layers: ['Select Layers', '选择图层'],
  set_work_area: ['Set Work Area', '设置工作区域'],
  execute_raw_jsx: ['Run Script', '运行脚本'],
};

// Core and built-in tools of the agent.
export const CORE_TOOL_LABELS: Readonly<Record<string, Label>> = {
  remember: ['Remember', '记住'],
  dock_find_icon: ['Find Icon', '查找图标'],
  copy_files: ['Copy Files', '复制文件'],
  compose_image: ['Compose Image', '合成图片'],
  Agent: ['Delegate Task', '委派任务'],
  TaskOutput: ['Read Task Output', '读取任务输出'],
  TaskStop: ['Stop Task', '停止任务'],
  ToolSearch: ['Find Tools', '查找工具'],
  consult_craft: ['Consult AE production advice', '咨询 AE 制作建议'],
  suggest_craft: ['Record a technique', '记录技巧'],
  dock_button: ['Manage Dock Button', '管理 Dock 按钮'],
  deliver_files: ['Deliver Files', '交付文件'],
  get_render_status: ['Get Render Status', '读取渲染状态'],
  set_transform: ['Set Transform', '设置变换'],
  import_keyed_asset: ['Import Keyed Asset', '导入抠像素材'],
  set_property_value: ['Set Property Value', '设置属性值'],
  add_keyframes_batch: ['Add Keyframes', '添加关键帧'],
  set_keyframe_easing: ['Set Keyframe Easing', '设置关键帧缓动'],
  apply_expression_preset: ['Apply Expression Preset', '应用表达式预设'],
  add_effect: ['Add Effect', '添加效果'],
  set_effect_property: ['Set Effect Property', '设置效果属性'],
  get_comp_structure_summary: ['Get Comp Summary', '读取合成摘要'],
  view_image: ['View Image', '查看图片'],
  generate_3d: ['Generate 3D asset', '生成 3D 素材'],
  generate_image: ['Generate Image', '生成图片'],
  design_image_prompt: ['Design Image Prompt', '设计图片提示词'],
  update_plan: ['Update Plan', '更新计划'],
  request_user_input: ['Ask You', '向你提问'],
  kiv_read_skill: ['Use Skill', '使用技能'],
  kiv_run_skill: ['Run Skill', '运行技能'],
  kiv_list_skill_files: ['List Skill Files', '列出技能文件'],
  kiv_read_skill_file: ['Read Skill File', '读取技能文件'],
  kiv_get_runtime_context: ['Get Runtime Context', '读取运行环境'],
  sleep: ['Wait', '等待'],
  Skill: ['Use Skill', '使用技能'],
  Read: ['Read file', '读取文件'],
  Write: ['Write file', '写入文件'],
  Edit: ['Edit file', '编辑文件'],
  Bash: ['Run Command', '运行命令'],
  read_file: ['Read File', '读取文件'],
  list_directory: ['List Directory', '列出目录'],
  search_text: ['Search Text', '搜索文本'],
  exec_command: ['Run Command', '运行命令'],
  apply_patch: ['Modify File', '修改文件'],
};

const PLUGIN_TOOL = /^mcp__plugin_([a-z][a-z0-9-]*)_[A-Za-z0-9_-]+?__(.+)$/;
const PLAIN_TOOL_NAME = /^[\w-]+(?:__[\w-]+)*$/;
const SERVER_PREFIX = /^mcp__kiv-(?:runtime|core)__/;
const AE_PREFIX = /^ae[_-]/i;

function labelIn(table: Readonly<Record<string, Label>>, key: string, chinese: boolean): string | undefined {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return undefined;
  return table[key][chinese ? 1 : 0];
}

function titleFromName(name: string): string {
  const words = name.replace(AE_PREFIX, '').split(/[_-]+/).filter((word) => word !== '');
  if (words.length === 0) return 'Tool';
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}

// The tool name without the runtime or core server prefix.
export function withoutServerPrefix(name: string): string {
  return name.replace(SERVER_PREFIX, '');
}

// The tool name without its server prefix and the "ae_" / "ae-" prefix.
export function bareToolName(name: string): string {
  return withoutServerPrefix(name).replace(AE_PREFIX, '');
}

export function toolDisplayName(name: string, locale: Locale): string {
  const plugin = PLUGIN_TOOL.exec(name);
  if (plugin) return `${plugin[1]} · ${plugin[2].replace(/_/g, ' ')}`;
  if (!PLAIN_TOOL_NAME.test(name)) return translate(locale, 'thread.tool.generic');
  const chinese = locale === 'zh-CN';
  const unprefixed = withoutServerPrefix(name);
  const bare = unprefixed.replace(AE_PREFIX, '');
  const aeLabel = labelIn(AE_TOOL_LABELS, bare, chinese);
  if (aeLabel !== undefined) return aeLabel;
  const candidates = [unprefixed, name, unprefixed.replace(/^ae_/, '')];
  for (const zh of chinese ? [true, false] : [false]) {
    for (const key of candidates) {
      const label = labelIn(CORE_TOOL_LABELS, key, zh);
      if (label !== undefined) return label;
    }
  }
  return titleFromName(unprefixed);
}
