// What the panel's scripts assume beyond the published declarations of After Effects'
// scripting API: the panel's own shapes, and where it reads the object model more loosely
// than the declarations' class tree allows.

// The declarations use this utility type without defining it; it is the one of TypeScript's
// standard library, which the check leaves out on purpose.
type Extract<T, U> = T extends U ? T : never

// The guide lists Project.dirty (General > Project object), added in After Effects 17.5;
// the declarations leave it out.
interface Project {
  readonly dirty: boolean
}

// A node of a layer's property tree as the panel walks it: a Property or a PropertyGroup,
// told apart at run time by propertyType (or by what it was looked up as) before either's
// own members are read.
type KivPropertyNode = Property & PropertyGroup

interface PropertyBase {
  property(index: number): KivPropertyNode
  property(name: string): KivPropertyNode
}

interface PropertyGroup {
  addProperty(name: string): KivPropertyNode
}

// The panel reads a layer's AV attributes (source, blendingMode, track matte, 3D) only after
// telling its kind apart, and a camera or light answers undefined for them, which the panel
// checks; so a layer it looks up is typed as an AV layer.
interface CompItem {
  layer(index: number): AVLayer
  layer(otherLayer: Layer, relIndex: number): AVLayer
  layer(name: string): AVLayer
}

// A tool's failure (host.jsx) may carry the read-back evidence and the data of the change.
interface KivToolError {
  evidence?: unknown
  data?: unknown
}

// A change (evidence.jsx) may carry warnings about what it did.
interface KivChange {
  warnings?: unknown[]
}

// What turning an argument into a property's value reads: a property, or a stand-in for one
// that does not exist yet (the path of a mask about to be added).
type KivValueTarget = { propertyValueType: PropertyValueType; name: string; value?: any }

// setTemporalEaseAtKey takes one KeyframeEase per dimension of the property (General >
// Property object); the panel builds those lists from the key's own eases at run time, so
// their length is not known to the check.
interface Property<T extends UnknownPropertyType = UnknownPropertyType> {
  setTemporalEaseAtKey(keyIndex: number, inTemporalEase: KeyframeEase[], outTemporalEase?: KeyframeEase[]): void
}
