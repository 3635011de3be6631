import { Check, Package, Puzzle } from "lucide-react";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { bool, gap, loc, num, oneOf, str } from "../props";
import { NamedIcon } from "../icons";
import { LinkMark } from "./LinkMark";
import { Medallions } from "../../assets/art";
import { sizeText, integerText } from "../../model/format";
import { medallion } from "../../model/keywords";
import { mainButton, percentText, rateText, speedText } from "../../model/screen";
import { controller, useScreen } from "../../screen/controller";
import { MainButton, Outward, outwardText, useStatus } from "./parts";

export function Ring({ block, props }: BlockProps) {
  const { snap, view } = useStatus();
  const p = snap.screen.progress;
  const ready = snap.shown.state === "ready" && !p;
  const frac = ready ? 1 : p && p.total > 0 ? Math.min(1, p.done / p.total) : 0;
  const th = num(props.thickness, 8, 2, 30);
  const show = oneOf(props.show, ["percent", "speed", "files"], "percent");
  const r = 50 - th / 2;
  const c = 2 * Math.PI * r;
  let centre: React.ReactNode;
  if (ready) centre = <Check size={28} aria-hidden="true" />;
  else if (show === "speed") centre = speedText(true, p, snap);
  else if (show === "files") centre = `${p?.files ?? 0}/${p?.filesTotal ?? 0}`;
  else centre = percentText(ready ? 1 : p && p.total > 0 ? frac : view.fraction === null ? null : frac);
  return (
    <BlockRoot block={block} className={`qv-ring qv-tone-${view.tone}`}>
      <svg viewBox="0 0 100 100" role="img" aria-label={percentText(frac)}>
        <circle cx="50" cy="50" r={r} className="qv-ring-track" strokeWidth={th} fill="none" />
        <circle cx="50" cy="50" r={r} className="qv-ring-fill" strokeWidth={th} fill="none" strokeDasharray={c} strokeDashoffset={c * (1 - frac)} transform="rotate(-90 50 50)" strokeLinecap="round" />
      </svg>
      <div className="qv-ring-centre">{centre}</div>
    </BlockRoot>
  );
}

interface ModeOption {
  mode: "full" | "patch";
  label: string;
  size: string;
  image: string;
}

function ModeButtons({ options, icons, direction, gapV }: { options: ModeOption[]; icons: boolean; direction: string; gapV: string }) {
  const { snap, busy } = useStatus();
  const current = snap.shown.mode === "full" ? "full" : "patch";
  return (
    <div className="qv-modes" role="radiogroup" style={{ flexDirection: direction === "column" ? "column" : "row", gap: gapV }}>
      {options.map((o) => (
        <button
          key={o.mode}
          type="button"
          role="radio"
          aria-checked={current === o.mode}
          className={`qv-mode${current === o.mode ? " qv-on" : ""}`}
          disabled={busy}
          onClick={() => current !== o.mode && void controller.action(o.mode === "full" ? "modefull" : "modepatch")}
        >
          {o.image ? <img src={o.image} alt="" className="qv-mode-img" /> : icons ? (o.mode === "full" ? <Package size={22} aria-hidden="true" /> : <Puzzle size={22} aria-hidden="true" />) : null}
          <span className="qv-mode-label">{o.label}</span>
          {o.size ? <span className="qv-mode-size">{o.size}</span> : null}
        </button>
      ))}
    </div>
  );
}

function sizeOf(override: string, bytes: number, show: boolean, fmt: (n: number) => string): string {
  if (!show) return "";
  if (override) return override;
  return bytes > 0 ? fmt(bytes) : "";
}

export function InstallMode({ block, props }: BlockProps) {
  const snap = useScreen();
  if (!snap.shown.canChoose) return null;
  const fmt = (n: number) => sizeText(n, snap.t, snap.lang);
  const show = bool(props.showSize, true);
  const options: ModeOption[] = [
    { mode: "full", label: loc(props.clientLabel, snap.lang), size: sizeOf(str(props.clientSize), snap.shown.fullSize, show, fmt), image: str(props.clientImage) },
    { mode: "patch", label: loc(props.patchLabel, snap.lang), size: sizeOf(str(props.patchSize), snap.shown.patchSize, show, fmt), image: str(props.patchImage) },
  ];
  return (
    <BlockRoot block={block}>
      <ModeButtons options={options} icons={bool(props.icons, true)} direction={str(props.direction, "row")} gapV={gap(props.gap, 12)} />
    </BlockRoot>
  );
}

export function InstallPick({ block, props }: BlockProps) {
  const snap = useScreen();
  if (!snap.shown.canChoose) return null;
  const mode = oneOf(props.mode, ["full", "patch"], "full");
  const fmt = (n: number) => sizeText(n, snap.t, snap.lang);
  const bytes = mode === "full" ? snap.shown.fullSize : snap.shown.patchSize;
  const option: ModeOption = { mode, label: loc(props.label, snap.lang), size: sizeOf(str(props.size), bytes, bool(props.showSize, true), fmt), image: str(props.image) };
  return (
    <BlockRoot block={block}>
      <ModeButtons options={[option]} icons={bool(props.icons, true)} direction="row" gapV="0" />
    </BlockRoot>
  );
}

export function News({ block, props }: BlockProps) {
  const snap = useScreen();
  if (!snap.info?.hasNews) return null;
  const count = num(props.count, 3, 1, 30);
  const columns = num(props.columns, 1, 1, 4);
  const compact = bool(props.compact, true);
  const news = snap.news;
  const newsPage = snap.pages.some((p) => p.id === "news");
  const items = Array.isArray(news) ? news.slice(0, count) : [];
  let body: React.ReactNode;
  if (news === "loading") {
    body = [0, 1, 2].slice(0, Math.min(3, count)).map((i) => <div key={i} className="qv-news-card qv-skeleton" aria-hidden="true" />);
  } else if (news === "failed") {
    body = <div className="qv-news-empty">{snap.t("news.failed")}</div>;
  } else if (items.length === 0) {
    body = <div className="qv-news-empty">{snap.t("news.empty")}</div>;
  } else {
    body = items.map((n, i) => {
      const open = n.url ? () => void controller.action("url", n.url) : undefined;
      return (
        <article key={i} className={`qv-news-card${open ? " qv-clickable" : ""}`} onClick={open} tabIndex={open ? 0 : undefined}
          onKeyDown={open ? (e) => e.key === "Enter" && open() : undefined}>
          {n.date ? <time className="qv-news-date">{n.date}</time> : null}
          <h3 className="qv-news-title">{n.title}</h3>
          {n.text ? <p className={`qv-news-text${compact ? " qv-clamp2" : ""}`}>{n.text}</p> : null}
        </article>
      );
    });
  }
  return (
    <BlockRoot block={block} className={bool(props.scroll) ? "qv-news qv-scroll" : "qv-news"}>
      {bool(props.header, true) ? (
        <div className="qv-news-head">
          <h2>{snap.t("news.title")}</h2>
          {newsPage && snap.page !== "news" && items.length > 0 ? (
            <button type="button" className="qv-link-btn" onClick={() => controller.showPage("news")}>
              {snap.t("news.all")}
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="qv-news-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {body}
      </div>
    </BlockRoot>
  );
}

export function Online({ block, props }: BlockProps) {
  const snap = useScreen();
  const s = snap.status;
  const known = s !== null;
  const players = !known ? "-" : s.online && typeof s.players === "number" ? integerText(s.players, snap.lang) : "0";
  const rate = rateText(props.rate, s?.rate);
  return (
    <BlockRoot block={block} className="qv-online">
      <div className="qv-online-state">
        <span className={`qv-dot ${!known ? "qv-dot-none" : s.online ? "qv-dot-on" : "qv-dot-off"}`} aria-hidden="true" />
        <span>{!known ? "-" : snap.t(s.online ? "status.on" : "status.off")}</span>
      </div>
      {bool(props.players, true) ? (
        <div className="qv-online-row">
          <span className="qv-online-num">{players}</span>
          <span className="qv-online-label">{snap.t("status.players_label")}</span>
        </div>
      ) : null}
      <div className="qv-online-row qv-rate-plate">
        <span className="qv-online-num">{rate}</span>
        <span className="qv-online-label">{snap.t("status.rate")}</span>
      </div>
    </BlockRoot>
  );
}

export function Links({ block, props }: BlockProps) {
  const snap = useScreen();
  const links = snap.info?.links ?? [];
  const variant = oneOf(props.variant, ["medallions", "text", "buttons"], "medallions");
  const count = num(props.count, 4, 1, 12);
  const dir = oneOf(props.direction, ["column", "row"], "column");
  if (links.length === 0) return null;
  if (variant !== "medallions") {
    return (
      <BlockRoot block={block} className={`qv-links qv-links-${variant}`} style={{ flexDirection: dir }}>
        {links.slice(0, count).map((l, i) => (
          <button key={i} type="button" className={variant === "buttons" ? "qv-btn qv-btn-outline" : "qv-link-btn"} onClick={() => void controller.action("url", l.url)}>
            {l.title}
            <Outward />
          </button>
        ))}
      </BlockRoot>
    );
  }
  const marked = links.filter((l) => l.icon || medallion(l.title, l.url));
  const list = (marked.length ? marked : links).slice(0, count);
  return (
    <BlockRoot block={block} className="qv-links qv-links-medallions" style={{ flexDirection: dir }}>
      {list.map((l, i) => {
        const m = medallion(l.title, l.url);
        const M = m ? Medallions[m] : undefined;
        const letter = <span aria-hidden="true">{[...l.title.trim()][0]?.toUpperCase() ?? "?"}</span>;
        return (
          <button key={i} type="button" className={`qv-medal${m ? ` qv-medal-${m}` : ""}`} aria-label={`${l.title} ${outwardText(snap.t)}`} title={l.title} onClick={() => void controller.action("url", l.url)}>
            {M ? <M width={20} height={20} /> : <LinkMark icon={l.icon} size={20} fallback={letter} />}
          </button>
        );
      })}
    </BlockRoot>
  );
}

export function Button({ block, props }: BlockProps) {
  const snap = useScreen();
  const action = str(props.action, "url");
  const label = loc(props.label, snap.lang);
  const variant = oneOf(props.variant, ["solid", "tonal", "primary", "outline", "ghost", "link"], "outline");
  // A "main" button without a label says what the main button says now, in its own variant.
  const main = action === "main" ? mainButton(snap.shown.state) : null;
  const text = label || (main ? snap.t(main.label) : "");
  const argByAction: Record<string, unknown> = { url: props.url, page: props.page, modal: props.modal, closemodal: props.modal, reload: props.api, copy: props.text };
  const arg = str(argByAction[action]);
  const icon = <NamedIcon name={props.icon} size={16} />;
  const right = bool(props.iconRight, true);
  const ornate = snap.theme.shapes.ornaments;
  return (
    <BlockRoot block={block}>
      <button
        type="button"
        className={`qv-btn qv-btn-${variant}${variant === "primary" && ornate ? " qv-btn-framed" : ""}`}
        disabled={main?.disabled}
        onClick={() => void controller.action(action, arg)}
      >
        {!right ? icon : null}
        <span>{text}</span>
        {action === "url" ? <Outward /> : null}
        {right ? icon : null}
      </button>
    </BlockRoot>
  );
}
