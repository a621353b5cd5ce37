// A storyboard page written by the agent is rebuilt from a small allow-list before it is
// shown: no scripts, handlers, links, external styles or images other than the key shots
// read from disk as data URLs, and a content security policy that loads nothing.
import type { JsonObject } from '../stores/values';

const ALLOWED_ELEMENTS = new Set([
  'html', 'head', 'body', 'title', 'style', 'main', 'section', 'article', 'header', 'footer', 'div', 'span',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'strong', 'em', 'small', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
  'ul', 'ol', 'li', 'img', 'br', 'hr',
]);
const ALLOWED_ATTRIBUTES = new Set(['class', 'id', 'style', 'title', 'alt', 'width', 'height', 'lang', 'colspan', 'rowspan']);
const KEY_SHOT_SOURCE = /^(?:shots\/[a-z0-9_-]+\.svg|styleframes\/[a-z0-9_-]+\.png)$/;
const IMAGE_DATA_URL = /^data:image\/(?:svg\+xml|png);base64,[A-Za-z0-9+/=]+$/;
const UNSAFE_STYLE = /(?:url|image|image-set|expression)\s*\(|@|\\/i;

export const STORYBOARD_PAGE_POLICY =
  "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src 'none'; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

export function isSafeStyle(text: string): boolean {
  return !UNSAFE_STYLE.test(text);
}

function copyAllowedAttributes(from: Element, to: Element): void {
  for (const attribute of Array.from(from.attributes)) {
    const name = attribute.name.toLowerCase();
    if (!ALLOWED_ATTRIBUTES.has(name) || (name === 'style' && !isSafeStyle(attribute.value))) continue;
    to.setAttribute(name, attribute.value);
  }
}

function copyNode(node: Node, into: Element, images: JsonObject): void {
  const document = into.ownerDocument;
  if (node.nodeType === Node.TEXT_NODE) {
    into.appendChild(document.createTextNode(node.textContent ?? ''));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const element = node as Element;
  const name = element.localName.toLowerCase();
  if (!ALLOWED_ELEMENTS.has(name) || element.namespaceURI !== 'http://www.w3.org/1999/xhtml') return;
  if (name === 'style' && !isSafeStyle(element.textContent ?? '')) return;
  const copy = document.createElement(name);
  copyAllowedAttributes(element, copy);
  if (name === 'img') {
    const source = element.getAttribute('src') ?? '';
    const data = images[source];
    if (KEY_SHOT_SOURCE.test(source) && typeof data === 'string' && IMAGE_DATA_URL.test(data)) copy.setAttribute('src', data);
  }
  for (const child of Array.from(element.childNodes)) copyNode(child, copy, images);
  into.appendChild(copy);
}

// The attributes of the first start tag `tag` in the source text, parsed without effect.
function startTagAttributes(html: string, tag: 'html' | 'body'): Element | undefined {
  const found = new RegExp(`<${tag}(\\s[^>]*)?>`, 'i').exec(html);
  if (!found) return undefined;
  const probe = document.createElement('template');
  probe.innerHTML = `<div${found[1] ?? ''}></div>`;
  return probe.content.firstElementChild ?? undefined;
}

export function sanitizeStoryboardPage(html: string, images: JsonObject): string {
  const source = document.createElement('template');
  source.innerHTML = html;
  const page = document.implementation.createHTMLDocument();
  for (const [tag, target] of [['html', page.documentElement], ['body', page.body]] as const) {
    const attributes = startTagAttributes(html, tag);
    if (attributes) copyAllowedAttributes(attributes, target);
  }
  for (const node of Array.from(source.content.childNodes)) copyNode(node, page.body, images);
  const policy = page.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', STORYBOARD_PAGE_POLICY);
  page.head.prepend(policy);
  return `<!doctype html>${page.documentElement.outerHTML}`;
}
