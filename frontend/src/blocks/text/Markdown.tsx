import { useMemo, type ReactNode } from "react";
import { parseMarkdown, type Inline } from "../../model/markdown";
import { localise } from "../../model/i18n";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { useEnv } from "../env";

function inline(nodes: Inline[], open: (url: string) => void): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.kind) {
      case "text":
        return n.text;
      case "strong":
        return <strong key={i}>{inline(n.children, open)}</strong>;
      case "em":
        return <em key={i}>{inline(n.children, open)}</em>;
      case "code":
        return <code key={i}>{n.text}</code>;
      case "link": {
        const href = n.href;
        if (!href) return <span key={i} className="qv-md-link">{inline(n.children, open)}</span>;
        return (
          <a
            key={i}
            href={href}
            onClick={(e) => {
              e.preventDefault();
              open(href);
            }}
          >
            {inline(n.children, open)}
          </a>
        );
      }
    }
  });
}

export function MarkdownView({ text }: { text: string }) {
  const { openUrl } = useEnv();
  // Drawn again on every state change of the screen; parsed again only when the text changes.
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="qv-markdown-in">
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "code":
            return <pre key={i}><code>{b.text}</code></pre>;
          case "heading": {
            const H = `h${b.level}` as "h2" | "h3" | "h4";
            return <H key={i}>{inline(b.children, openUrl)}</H>;
          }
          case "rule":
            return <hr key={i} />;
          case "ul":
            return <ul key={i}>{b.items.map((it, j) => <li key={j}>{inline(it, openUrl)}</li>)}</ul>;
          case "ol":
            return (
              <ol key={i} start={b.start}>
                {b.items.map((it, j) => <li key={j}>{inline(it, openUrl)}</li>)}
              </ol>
            );
          case "quote":
            return <blockquote key={i}>{inline(b.children, openUrl)}</blockquote>;
          case "p":
            return (
              <p key={i}>
                {b.lines.map((l, j) => (
                  <span key={j}>
                    {j > 0 && <br />}
                    {inline(l, openUrl)}
                  </span>
                ))}
              </p>
            );
        }
      })}
    </div>
  );
}

export function Markdown({ block, props }: BlockProps) {
  const { lang } = useEnv();
  return (
    <BlockRoot block={block}>
      <MarkdownView text={localise(props.text, lang)} />
    </BlockRoot>
  );
}
