// The "html" block's markup after its templates are filled: operator markup with outside data in
// it, so it is cut down to text formatting, tables, pictures and web links before it is drawn.
// Nothing that runs, submits, navigates the window or loads from another kind of address stays.

import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";
import { isWebAddress } from "./media";

const TAGS = [
  "a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br",
  "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "div",
  "dl", "dt", "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
  "header", "hr", "i", "img", "ins", "kbd", "li", "main", "mark", "nav", "ol", "p", "pre", "q",
  "rp", "rt", "ruby", "s", "samp", "section", "small", "span", "strike", "strong", "sub",
  "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt", "u", "ul",
  "var", "wbr",
];

const ATTRIBUTES = [
  "align", "alt", "bgcolor", "border", "cellpadding", "cellspacing", "class", "color", "colspan",
  "datetime", "dir", "face", "height", "href", "id", "lang", "nowrap", "open", "reversed",
  "rowspan", "scope", "size", "span", "src", "start", "style", "title", "type", "valign", "width",
];

const CONFIG: Config = {
  ALLOWED_TAGS: TAGS,
  ALLOWED_ATTR: ATTRIBUTES,
  // Behind the address rules below: no kept attribute may name a scheme other than http(s).
  ALLOWED_URI_REGEXP: /^(?:https?:|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
};

// What a browser drops from an address before reading it: spaces, tabs, line breaks, controls.
const IGNORED = /[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g;

/** A picture's address: http(s), or a path on the page's own origin. */
export function pictureAddress(address: string): boolean {
  const a = address.replace(IGNORED, "");
  if (/^https?:/i.test(a)) return true;
  // Any other scheme, or "//host" which leaves the page's origin.
  return !/^[a-z][a-z0-9+.-]*:/i.test(a) && !/^[\\/]{2}/.test(a);
}

const URL_CALL = /url\(/gi;
const URL_ARG = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^"'()\s]*))\s*\)/gi;
// Functions that load an address without url(), and properties of old engines that ran code.
const OTHER_LOADS = /(?:^|[^a-z0-9_-])(?:-webkit-)?(?:image-set|image|src|cross-fade|element|expression|paint)\s*\(|^\s*(?:behavior|-moz-binding)\s*:/i;

function declarationAllowed(d: string): boolean {
  // An escape can spell a function name or an address past the checks below.
  if (d.includes("\\")) return false;
  if (OTHER_LOADS.test(d)) return false;
  const calls = d.match(URL_CALL)?.length ?? 0;
  const args = [...d.matchAll(URL_ARG)].map((m) => m[1] ?? m[2] ?? m[3] ?? "");
  return args.length === calls && args.every(pictureAddress);
}

// Split at the semicolons outside quotes and brackets, so that "url('a;b')" stays whole.
function declarations(style: string): string[] {
  const out: string[] = [];
  let quote = "";
  let depth = 0;
  let start = 0;
  for (let i = 0; i < style.length; i++) {
    const c = style[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === "(") {
      depth++;
    } else if (c === ")") {
      depth = Math.max(0, depth - 1);
    } else if (c === ";" && depth === 0) {
      out.push(style.slice(start, i));
      start = i + 1;
    }
  }
  out.push(style.slice(start));
  return out;
}

/** An inline style without declarations that load anything but pictures of the page or the web. */
export function cleanStyle(style: string): string {
  // Comments could hide a function from the checks; they change nothing else.
  const text = style.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, " ");
  return declarations(text)
    .map((d) => d.trim())
    .filter((d) => d !== "" && declarationAllowed(d))
    .join("; ");
}

let purifier: Purifier | null = null;

function instance(): Purifier | null {
  if (purifier) return purifier;
  if (typeof window === "undefined") return null;
  const p = DOMPurify(window);
  if (!p.isSupported) return null;
  p.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    if (name === "style") data.attrValue = cleanStyle(data.attrValue);
    if (name === "href") {
      // A link only ever opens in the browser, so only web links keep their address.
      data.keepAttr = node.nodeName.toLowerCase() === "a" && isWebAddress(data.attrValue);
    } else if (name === "src") {
      data.keepAttr = pictureAddress(data.attrValue);
    } else if (name === "style") {
      data.keepAttr = data.attrValue !== "";
    } else if (name.startsWith("data-qv")) {
      data.keepAttr = false; // the page marks its own blocks with these
    }
  });
  purifier = p;
  return p;
}

/** The markup that is safe to draw; nothing at all where there is no document to check it in. */
export function cleanMarkup(html: string): string {
  const p = instance();
  return p ? p.sanitize(html, CONFIG) : "";
}
