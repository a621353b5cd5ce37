// What a tool answer carries to the model: everything a read or a change reports, but of
// the read-back evidence only what checks the work (verified, and the values that differ
// when it does not hold), and of a batch's operations their outcome and the ids of what
// they named or made.

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The members of expected and actual that differ, or both whole when they are not objects.
const differing = (expected, actual) => {
  const objects = [expected, actual].every((value) => value !== null && typeof value === 'object' && !Array.isArray(value));
  if (!objects) return { expected, actual };
  const keys = [...new Set([...Object.keys(expected), ...Object.keys(actual)])].filter((key) => !same(expected[key], actual[key]));
  const pick = (value) => Object.fromEntries(keys.filter((key) => key in value).map((key) => [key, value[key]]));
  return { expected: pick(expected), actual: pick(actual) };
};

export const shapeEvidence = (evidence) => {
  if (evidence === null || typeof evidence !== 'object') return evidence;
  const { verified, reason, readbackTool, expected, actual, ...rest } = evidence;
  if (verified === true) return { verified, readbackTool, ...rest };
  return { verified, reason, readbackTool, ...differing(expected ?? null, actual ?? null), ...rest };
};

// A member that names a project object: its id, name and (for layers) index.
const reference = (value) => {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || value.id === undefined) return undefined;
  return Object.fromEntries(['id', 'index', 'name'].filter((key) => value[key] !== undefined).map((key) => [key, value[key]]));
};

const shapeOperation = (op) => {
  const { data, verification, ...rest } = op;
  const shaped = { ...rest };
  if (data !== null && typeof data === 'object') {
    const refs = Object.fromEntries(Object.entries(data).map(([key, value]) => [key, reference(value)]).filter(([, value]) => value !== undefined));
    if (Object.keys(refs).length > 0) shaped.data = refs;
  }
  if (verification !== undefined) {
    if (verification?.verified === true) shaped.verified = true;
    else shaped.verification = shapeEvidence(verification);
  }
  return shaped;
};

export const shapeAnswer = (envelope) => {
  if (envelope === null || typeof envelope !== 'object') return envelope;
  const shaped = { ...envelope };
  if (shaped.evidence !== undefined) shaped.evidence = shapeEvidence(shaped.evidence);
  if (shaped.toolName === 'batch_ops' && Array.isArray(shaped.data?.ops)) {
    // The failed operation's hint is the batch's own.
    const ops = shaped.data.ops.map(shapeOperation).map((op) => (op.error && op.error.hint === shaped.error?.hint
      ? { ...op, error: { code: op.error.code, message: op.error.message } } : op));
    shaped.data = { ...shaped.data, ops };
  }
  return shaped;
};
