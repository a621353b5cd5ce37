// Tool arguments checked against the tool's input schema before anything reaches After
// Effects. A refusal says which argument is wrong and what the tool accepts there, in words
// a model can act on in its next call.
import Ajv from 'ajv';
import { acceptedForm } from './catalogue.js';

const ajv = new Ajv({ allErrors: true, verbose: true, strict: false });
const validators = new Map();
const MAX_PROBLEMS = 4;

const validatorOf = (tool) => {
  let validate = validators.get(tool.name);
  if (!validate) {
    validate = ajv.compile(tool.inputSchema);
    validators.set(tool.name, validate);
  }
  return validate;
};

// "/keyframes/0/easeIn" as `keyframes[0].easeIn`.
const argumentPath = (pointer, last) => {
  const steps = pointer.split('/').slice(1).map((step) => step.replace(/~1/g, '/').replace(/~0/g, '~'));
  if (last !== undefined) steps.push(last);
  return steps.reduce((text, step) => (/^\d+$/.test(step) ? `${text}[${step}]` : text === '' ? step : `${text}.${step}`), '');
};

const quoted = (values) => values.map((value) => JSON.stringify(value)).join(', ');
const keysOf = (schema) => Object.keys(schema?.properties ?? {});
const typeText = (type) => (Array.isArray(type) ? type.join(' or ') : type).replace('integer', 'whole number');

// One ajv error as {message, hint}; null for errors another one already explains.
const describe = (error, toolName) => {
  const where = argumentPath(error.instancePath);
  const schema = error.parentSchema ?? {};
  const owner = where === '' ? toolName : `${where} of ${toolName}`;
  const form = acceptedForm(schema);
  switch (error.keyword) {
    case 'additionalProperties': {
      const accepted = keysOf(schema);
      return {
        message: `Argument "${argumentPath(error.instancePath, error.params.additionalProperty)}" is not one ${owner} takes.`,
        hint: `${owner} takes ${accepted.length > 0 ? quoted(accepted) : 'no arguments'}.`,
      };
    }
    case 'required':
      return {
        message: `Missing required argument "${argumentPath(error.instancePath, error.params.missingProperty)}".`,
        hint: `${owner} needs ${quoted(schema.required ?? [error.params.missingProperty])}.`,
      };
    case 'enum':
      return {
        message: `Argument "${where}" is ${JSON.stringify(error.data)}, which ${toolName} does not know.`,
        hint: `Use one of ${quoted(error.params.allowedValues)}.`,
      };
    case 'minProperties':
      return { message: `Argument "${where}" names nothing.`, hint: `Give one of ${quoted(keysOf(schema))}.` };
    case 'type':
    case 'pattern':
      return {
        message: `Argument "${where}" must be ${form ?? `a ${typeText(error.params.type ?? schema.type)}`}.`,
        hint: form ? `Pass ${form}.` : `Pass a ${typeText(schema.type)}.`,
      };
    default:
      return {
        message: `Argument "${where}" ${error.message}.`,
        hint: form ? `Pass ${form}.` : 'Check the value against the tool\'s inputSchema.',
      };
  }
};

// Null when the arguments fit the tool's schema, else {message, hint} naming every problem
// found (a few at most) and how to mend the first.
export const argumentProblem = (tool, args) => {
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    return { message: 'The arguments must be an object.', hint: `Pass ${tool.name}'s arguments as one JSON object.` };
  }
  const validate = validatorOf(tool);
  if (validate(args)) return null;
  const seen = new Set();
  const problems = [];
  for (const error of validate.errors) {
    const problem = describe(error, tool.name);
    if (seen.has(problem.message)) continue;
    seen.add(problem.message);
    problems.push(problem);
  }
  const shown = problems.slice(0, MAX_PROBLEMS);
  return { message: shown.map((problem) => problem.message).join(' '), hint: shown[0].hint };
};
