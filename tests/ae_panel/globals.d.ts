// What the panel's scripts assume of After Effects beyond the published declarations.

// The declarations use this utility type without defining it; it is the one of TypeScript's
// standard library, which the check leaves out on purpose.
type Extract<T, U> = T extends U ? T : never

// A node of a layer's property tree as the panel walks it: a Property or a PropertyGroup,
// told apart at run time by propertyType before either's own members are read.
type KivPropertyNode = Property & PropertyGroup

interface PropertyBase {
  property(index: number): KivPropertyNode
  property(name: string): KivPropertyNode
}

// The panel reads a layer's AV attributes (source, blendingMode, track matte, 3D) only after
// telling its kind apart, and a camera or light answers undefined for them, which the panel
// checks; so a layer it looks up is typed as an AV layer.
interface CompItem {
  layer(index: number): AVLayer
  layer(otherLayer: Layer, relIndex: number): AVLayer
  layer(name: string): AVLayer
}

// The guide lists Project.dirty (General > Project object), added in After Effects 17.5;
// the declarations leave it out.
interface Project {
  readonly dirty: boolean
}

interface KivToolError {
  evidence?: unknown
  data?: unknown
}

// What turning an argument into a property's value reads: a property, or a stand-in for one
// that does not exist yet (the path of a mask about to be added).
type KivValueTarget = { propertyValueType: PropertyValueType; name: string; value?: any }

interface PropertyGroup {
  addProperty(name: string): KivPropertyNode
}
