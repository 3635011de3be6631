// The outline of the page's markup that the designer asks for: one line per element or text,
// indented by level, with the sizes cut so that the answer stays small.

export const MAX_ELEMENTS = 4000;
export const MAX_LEVELS = 40;
const MAX_ATTR = 200;
const MAX_STYLE = 160;
const MAX_TEXT = 90;

// The part of a DOM node the outline reads.
export interface OutlineNode {
  nodeType: number; // 1 element, 3 text
  nodeName: string;
  nodeValue: string | null;
  attributes?: ArrayLike<{ name: string; value: string }>;
  childNodes: ArrayLike<OutlineNode>;
}

const SKIPPED = new Set(["script", "style", "template", "noscript"]);

export function cut(text: string, max: number): string {
  const c = Array.from(text);
  return c.length > max ? `${c.slice(0, max - 3).join("")}...` : text;
}

function attrs(node: OutlineNode): string {
  const list = Array.from(node.attributes ?? []);
  return list
    .map((a) => ` ${a.name}="${cut(a.value, a.name === "style" ? MAX_STYLE : MAX_ATTR).replace(/"/g, "&quot;")}"`)
    .join("");
}

function isEmbers(node: OutlineNode): boolean {
  const list = Array.from(node.attributes ?? []);
  return list.some(
    (a) => (a.name === "data-qv-layer" && a.value === "embers") || (a.name === "class" && /\bembers\b/.test(a.value)),
  );
}

export function outline(root: OutlineNode): string {
  const lines: string[] = [];
  let elements = 0;
  const visit = (node: OutlineNode, level: number) => {
    const pad = "  ".repeat(level);
    if (node.nodeType === 3) {
      const t = (node.nodeValue ?? "").replace(/\s+/g, " ").trim();
      if (t) lines.push(`${pad}"${cut(t, MAX_TEXT)}"`);
      return;
    }
    if (node.nodeType !== 1 || elements >= MAX_ELEMENTS || level >= MAX_LEVELS) return;
    const tag = node.nodeName.toLowerCase();
    if (SKIPPED.has(tag)) return;
    elements++;
    if (tag === "svg") {
      lines.push(`${pad}<svg${attrs(node)}>…</svg>`);
      return;
    }
    if (isEmbers(node)) {
      lines.push(`${pad}<${tag}${attrs(node)}>… ${node.childNodes.length} embers</${tag}>`);
      return;
    }
    lines.push(`${pad}<${tag}${attrs(node)}>`);
    for (const child of Array.from(node.childNodes)) visit(child, level + 1);
  };
  visit(root, 0);
  return lines.join("\n");
}
