// Writes binary glTF models into the folder named by the first argument and prints, as
// one JSON array, what each must verify to: its triangle count (index count / 3, or
// vertex count / 3 without indices) and the scene bounds that getBounds computes from the
// vertices themselves.
import path from 'node:path';
import { Document, NodeIO } from '@gltf-transform/core';
import { getBounds } from '@gltf-transform/functions';

const folder = process.argv[2];
const io = new NodeIO();

// The eight corners of a box, so the box of the transformed corners is the box of the vertices.
const corners = (sx, sy, sz) => {
  const out = [];
  for (let i = 0; i < 8; i++) out.push(i & 1 ? sx : -sx, i & 2 ? sy : -sy, i & 4 ? sz : -sz);
  return out;
};
const cubeIndices = [0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3];

function boxMesh(doc, buffer, size, indexed) {
  const corner = corners(...size);
  let positions = corner;
  if (!indexed) positions = cubeIndices.flatMap((i) => corner.slice(i * 3, i * 3 + 3));
  const position = doc.createAccessor().setType('VEC3').setArray(new Float32Array(positions)).setBuffer(buffer);
  const primitive = doc.createPrimitive().setAttribute('POSITION', position);
  if (indexed) primitive.setIndices(doc.createAccessor().setType('SCALAR').setArray(new Uint16Array(cubeIndices)).setBuffer(buffer));
  return doc.createMesh().addPrimitive(primitive);
}

const models = {
  indexed(doc, buffer, scene) {
    scene.addChild(doc.createNode().setMesh(boxMesh(doc, buffer, [1, 2, 3], true)).setTranslation([5, -1, 2]));
  },
  non_indexed(doc, buffer, scene) {
    scene.addChild(doc.createNode().setMesh(boxMesh(doc, buffer, [0.5, 0.5, 2], false)).setScale([2, 1, 0.5]));
  },
  nested(doc, buffer, scene) {
    const s = Math.SQRT1_2;
    const child = doc.createNode().setMesh(boxMesh(doc, buffer, [1, 1, 1], true)).setTranslation([3, 0, 0]).setRotation([0, 0, s, s]);
    const grandchild = doc.createNode().setMesh(boxMesh(doc, buffer, [0.25, 0.5, 0.75], false)).setScale([2, 2, 2]).setTranslation([0, 4, 0]);
    child.addChild(grandchild);
    const parent = doc.createNode().setTranslation([0, 0, -10]).setScale([1, 2, 1]).setRotation([s, 0, 0, s]);
    parent.addChild(child);
    scene.addChild(parent);
    scene.addChild(doc.createNode().setMesh(boxMesh(doc, buffer, [1, 1, 1], true)).setTranslation([-4, 0, 0]));
  },
};

const results = [];
for (const [name, build] of Object.entries(models)) {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const scene = doc.createScene();
  doc.getRoot().setDefaultScene(scene);
  build(doc, buffer, scene);
  let faces = 0;
  for (const mesh of doc.getRoot().listMeshes()) {
    for (const primitive of mesh.listPrimitives()) {
      const counted = primitive.getIndices() ?? primitive.getAttribute('POSITION');
      faces += counted.getCount() / 3;
    }
  }
  // Shared meshes are not used, so each mesh is reached by one node.
  const file = path.join(folder, `${name}.glb`);
  await io.write(file, doc);
  const { min, max } = getBounds(scene);
  results.push({ name, file, faces, min, max });
}
console.log(JSON.stringify(results));
