import { DropdownMenu } from "radix-ui";
import { useLayoutEffect, useRef, useState } from "react";
import { ArrowUpRight, Ellipsis, Menu } from "lucide-react";
import type { BlockProps } from "../types";
import { BlockRoot } from "../render";
import { bool, loc, num, oneOf, str } from "../props";
import { NamedIcon } from "../icons";
import { LinkMark } from "./LinkMark";
import { Medallions, TabIcons } from "../../assets/art";
import { medallion, tabIcon } from "../../model/keywords";
import { fitTabs, type TabFit } from "../../model/navfit";
import { controller, useScreen } from "../../screen/controller";
import { dragArea } from "../../screen/drag";
import { Crest } from "../../assets/art";
import {
  BrandLogo, Emblem, FolderLine, GearButton, LanguageSwitcher, MainButton, NoteLine, ProgressBar, Tagline,
  Outward, PadHint, StatusTitle, WinButtons, useStatus,
} from "./parts";
import type { InfoLink } from "../../bridge/types";

function TabGlyph({ link, texts }: { link?: InfoLink; texts: string[] }) {
  const k = tabIcon(...texts);
  const I = k ? TabIcons[k] : undefined;
  // A link that no keyword names still gets a mark: its medallion picture, else an outward arrow.
  const m = link ? medallion(link.title, link.url) : null;
  const M = m ? Medallions[m] : undefined;
  const fallback = I ? <I width={16} height={16} /> : M ? <M width={15} height={15} /> : link ? <ArrowUpRight size={16} aria-hidden="true" /> : null;
  return link?.icon ? <LinkMark icon={link.icon} size={16} fallback={fallback} /> : fallback;
}

type NavItem = { key: string; label: string; on: boolean; glyph: React.ReactNode; press: () => void };

/** Measures the tabs in both looks and the strip's room; answers how many fit and in which look. */
function useTabFit(count: number, more: number, deps: unknown[]) {
  const strip = useRef<HTMLElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState<TabFit>({ compact: false, shown: count });
  useLayoutEffect(() => {
    const el = strip.current;
    const m = measure.current;
    if (!el || !m) return;
    const widths = (row: Element | null) => [...(row?.children ?? [])].map((c) => c.getBoundingClientRect().width);
    const update = () => {
      const next = fitTabs(widths(m.children[0] ?? null), widths(m.children[1] ?? null), el.clientWidth, more);
      setFit((f) => (f.compact === next.compact && f.shown === next.shown ? f : next));
    };
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    document.fonts?.addEventListener("loadingdone", update);
    return () => {
      ro.disconnect();
      document.fonts?.removeEventListener("loadingdone", update);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count, more, ...deps]);
  return { strip, measure, fit };
}

function TabRow({ items, compact, tabIndex, dots = true }: { items: NavItem[]; compact: boolean; tabIndex?: number; dots?: boolean }) {
  return (
    <>
      {items.map((it, i) => (
        <span key={it.key} className="qv-nav-item">
          {dots && i > 0 ? <span className="qv-nav-dot" aria-hidden="true">◆</span> : null}
          <button
            type="button"
            tabIndex={tabIndex}
            className={`qv-navtab${it.key.startsWith("l-") ? " qv-navlink" : ""}${compact ? " qv-compact" : ""}${it.on ? " qv-on" : ""}`}
            aria-current={it.on ? "page" : undefined}
            onClick={it.press}
          >
            {it.glyph}
            <span>{it.label}</span>
            {it.key.startsWith("l-") ? <Outward /> : null}
          </button>
        </span>
      ))}
    </>
  );
}

/** Unseen copies of the tabs in both looks, for useTabFit to measure. */
function TabMeasure({ refTo, items, dots = true }: { refTo: React.RefObject<HTMLDivElement | null>; items: NavItem[]; dots?: boolean }) {
  return (
    <div className="qv-nav-measure" ref={refTo} aria-hidden="true" inert>
      <div><TabRow items={items} compact={false} tabIndex={-1} dots={dots} /></div>
      <div><TabRow items={items} compact tabIndex={-1} dots={dots} /></div>
    </div>
  );
}

/** The menu button of a strip whose bar has no menu: the tabs that did not fit. */
function MoreTabs({ items, label }: { items: NavItem[]; label: string }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="qv-icon-btn qv-nav-more" aria-label={label} title={label}>
        <Ellipsis size={20} aria-hidden="true" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="qv-menu" align="end" sideOffset={6}>
          {items.map((it) => (
            <DropdownMenu.Item key={it.key} className="qv-menu-item" onSelect={it.press}>
              <span className="qv-menu-tab">{it.glyph}{it.label}</span>
              {it.key.startsWith("l-") ? <Outward /> : null}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function Navbar({ block, props }: BlockProps) {
  const snap = useScreen();
  const { busy } = useStatus();
  const info = snap.info;
  const brand = oneOf(props.brand, ["full", "name", "logo", "none"], "full");
  const icons = bool(props.icons, true);
  const menu = bool(props.menu, true);
  const nLinks = num(props.links, 5, 0, 8);
  const links = info?.links ?? [];
  const shownLinks = links.slice(0, nLinks);
  const rest = links.slice(nLinks);
  const tabs = bool(props.tabs, true) ? snap.pages.filter((p) => p.nav) : [];
  const current = (snap.pages.find((x) => x.id === snap.page) ?? snap.pages[0])?.id;
  const items: NavItem[] = [
    ...tabs.map((p) => {
      const title = loc(p.title, snap.lang) || p.id;
      return { key: `p-${p.id}`, label: title, on: current === p.id, glyph: icons ? <TabGlyph texts={[p.id, title]} /> : null, press: () => controller.showPage(p.id) };
    }),
    ...shownLinks.map((l, i) => ({
      key: `l-${i}`, label: l.title, on: false, glyph: icons ? <TabGlyph link={l} texts={[l.title, l.url]} /> : null,
      press: () => void controller.action("url", l.url),
    })),
  ];
  // Tabs that do not fit go to the bar's menu, or to a menu of their own when the bar has none.
  const { strip, measure, fit } = useTabFit(items.length, menu ? 0 : 40, [items.map((i) => i.label).join("\n"), snap.lang, brand]);
  const inline = items.slice(0, fit.shown);
  const overflow = items.slice(fit.shown);
  const overflowItems = overflow.map((it) => (
    <DropdownMenu.Item key={it.key} className="qv-menu-item" onSelect={it.press}>
      <span className="qv-menu-tab">{it.glyph}{it.label}</span>
      {it.key.startsWith("l-") ? <Outward /> : null}
    </DropdownMenu.Item>
  ));
  const build = info ? snap.t("bar.build", { build: info.build }) + (info.keys?.[0] ? ` · ${info.keys[0]}` : "") : "";
  return (
    <BlockRoot block={block} as="header" className="qv-navbar" onMouseDown={dragArea}>
      <div className="qv-nav-brand">
        {brand === "full" || brand === "name" ? (
          <>
            <Emblem size={38} />
            <div className="qv-nav-names">
              <span className="qv-nav-name">{info?.serverName}</span>
              {brand === "full" ? <Tagline text={info?.tagline ?? ""} /> : null}
            </div>
          </>
        ) : brand === "logo" ? (
          <BrandLogo height="70%" />
        ) : null}
      </div>
      <nav className="qv-nav-tabs" ref={strip} aria-label={snap.t("nav.home")}>
        <TabRow items={inline} compact={fit.compact} />
        {!menu && overflow.length ? <MoreTabs items={overflow} label={snap.t("nav.menu")} /> : null}
      </nav>
      <TabMeasure refTo={measure} items={items} />
      <div className="qv-nav-right">
        {bool(props.language, true) ? <LanguageSwitcher /> : null}
        {menu ? (
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="qv-icon-btn" aria-label={snap.t("nav.menu")} title={snap.t("nav.menu")}>
              <Menu size={20} aria-hidden="true" />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="qv-menu" align="end" sideOffset={6}>
                {overflowItems}
                {overflow.length ? <DropdownMenu.Separator className="qv-menu-sep" /> : null}
                <DropdownMenu.Item className="qv-menu-item" onSelect={() => controller.openSettings()}>
                  {snap.t("settings.title")}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="qv-menu-item" disabled={busy} onSelect={() => void controller.action("verify")}>
                  {snap.t("btn.verify")}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="qv-menu-item" onSelect={() => void controller.action("folder")}>
                  {snap.t("menu.folder")}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="qv-menu-item" onSelect={() => void controller.action("report")}>
                  {snap.t("settings.report")}
                </DropdownMenu.Item>
                {rest.length ? <DropdownMenu.Separator className="qv-menu-sep" /> : null}
                {rest.map((l, i) => (
                  <DropdownMenu.Item key={i} className="qv-menu-item" onSelect={() => void controller.action("url", l.url)}>
                    {l.title}
                    <Outward />
                  </DropdownMenu.Item>
                ))}
                <DropdownMenu.Separator className="qv-menu-sep" />
                <DropdownMenu.Label className="qv-menu-foot">{build}</DropdownMenu.Label>
                {info?.version ? (
                  <DropdownMenu.Label className="qv-menu-foot qv-menu-version">
                    {snap.t("bar.launcher", { version: info.version })}
                  </DropdownMenu.Label>
                ) : null}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        ) : null}
        <WinButtons />
      </div>
    </BlockRoot>
  );
}

export function Windowbar({ block, props }: BlockProps) {
  const snap = useScreen();
  const title = loc(props.title, snap.lang) || snap.info?.serverName || "";
  const pages = bool(props.tabs) ? snap.pages.filter((p) => p.nav) : [];
  const items: NavItem[] = (pages.length >= 2 ? pages : []).map((p) => ({
    key: `p-${p.id}`, label: loc(p.title, snap.lang) || p.id, on: snap.page === p.id, glyph: null, press: () => controller.showPage(p.id),
  }));
  // As in the top bar: the tabs shrink, then those that still do not fit go to a menu.
  const { strip, measure, fit } = useTabFit(items.length, 40, [items.map((i) => i.label).join("\n"), snap.lang]);
  const overflow = items.slice(fit.shown);
  return (
    <BlockRoot block={block} as="header" className="qv-windowbar" onMouseDown={dragArea}>
      <span className="qv-windowbar-icon">
        <NamedIcon name={props.icon} size={18} />
      </span>
      <span className="qv-windowbar-title" title={title}>{title}</span>
      {items.length ? (
        <>
          <nav className="qv-windowbar-tabs" ref={strip} aria-label={snap.t("nav.home")}>
            <TabRow items={items.slice(0, fit.shown)} compact={fit.compact} dots={false} />
            {overflow.length ? <MoreTabs items={overflow} label={snap.t("nav.menu")} /> : null}
          </nav>
          <TabMeasure refTo={measure} items={items} dots={false} />
        </>
      ) : (
        <span style={{ flex: 1 }} />
      )}
      <WinButtons minimize={bool(props.minimize, true)} close={bool(props.close, true)} />
    </BlockRoot>
  );
}

export function Winctl({ block, props }: BlockProps) {
  return (
    <BlockRoot block={block}>
      <WinButtons minimize={bool(props.minimize, true)} close={bool(props.close, true)} />
    </BlockRoot>
  );
}

export function Statusbar({ block, props }: BlockProps) {
  const { snap, view, busy } = useStatus();
  const tone = view.tone;
  const playWidth = num(props.playWidth, 0, 0);
  return (
    <BlockRoot block={block} as="footer" className={`qv-statusbar qv-tone-${tone}`}>
      {bool(props.crest, true) ? (
        <div className="qv-crest" aria-hidden="true">
          <Crest />
        </div>
      ) : null}
      <div className="qv-status-main">
        <StatusTitle view={view} />
        <ProgressBar view={view} busy={busy} />
        <NoteLine stats={bool(props.stats, true)} />
        <FolderLine change always={bool(props.folder)} />
      </div>
      {bool(props.settings, true) ? <GearButton /> : null}
      <MainButton width={playWidth} />
      <PadHint />
    </BlockRoot>
  );
}

export function StatusText({ block, props }: BlockProps) {
  const { view } = useStatus();
  const plain = str(props.variant) === "plain";
  return (
    <BlockRoot block={block} className={`qv-statustext${plain ? " qv-statustext-plain" : ""} qv-tone-${view.tone}`}>
      <StatusTitle view={view} />
      {bool(props.info, true) ? <NoteLine stats /> : null}
    </BlockRoot>
  );
}

export function ProgressBlock({ block, props }: BlockProps) {
  const { view, busy } = useStatus();
  return (
    <BlockRoot block={block}>
      <ProgressBar view={view} busy={busy} plain={str(props.variant) === "plain"} />
    </BlockRoot>
  );
}

export function PlayButton({ block, props }: BlockProps) {
  return (
    <BlockRoot block={block} className="qv-playbutton">
      <MainButton width={num(props.width, 0, 0)} font={num(props.font, 0, 0)} />
    </BlockRoot>
  );
}

export function FolderBlock({ block, props }: BlockProps) {
  return (
    <BlockRoot block={block}>
      <FolderLine change={bool(props.change, true)} always />
    </BlockRoot>
  );
}

export function LanguageBlock({ block }: BlockProps) {
  return (
    <BlockRoot block={block}>
      <LanguageSwitcher />
    </BlockRoot>
  );
}
