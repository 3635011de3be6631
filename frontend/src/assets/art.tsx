// Pictures drawn for the launcher. They take their colours from the theme's variables.
import type { SVGProps } from "react";
import { siDiscord, siTelegram } from "simple-icons";

type P = SVGProps<SVGSVGElement>;

/** The built-in logo: a crest with a sword over crossed laurels. */
export function Logo(p: P) {
  return (
    <svg viewBox="0 0 200 200" aria-hidden="true" {...p}>
      <defs>
        <linearGradient id="qv-logo-metal" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--qv-title-top)" />
          <stop offset="0.5" stopColor="var(--qv-title-mid)" />
          <stop offset="1" stopColor="var(--qv-title-bottom)" />
        </linearGradient>
      </defs>
      <g fill="none" stroke="url(#qv-logo-metal)" strokeWidth="3" strokeLinejoin="round">
        <path d="M100 22 L160 44 L156 112 C152 144 128 166 100 180 C72 166 48 144 44 112 L40 44 Z" />
        <path d="M100 34 L148 52 L145 110 C141 136 122 154 100 166 C78 154 59 136 55 110 L52 52 Z" strokeWidth="1.5" opacity="0.7" />
      </g>
      <g fill="url(#qv-logo-metal)">
        <path d="M97 48 L103 48 L104 128 L100 136 L96 128 Z" />
        <path d="M80 124 L120 124 L120 130 L80 130 Z" />
        <path d="M97 130 L103 130 L103 150 L97 150 Z" />
        <circle cx="100" cy="155" r="5" />
      </g>
      <g fill="none" stroke="url(#qv-logo-metal)" strokeWidth="2.2" strokeLinecap="round">
        <path d="M70 150 C60 132 60 110 68 88" />
        <path d="M130 150 C140 132 140 110 132 88" />
      </g>
      <g fill="url(#qv-logo-metal)">
        {[0, 1, 2, 3].map((i) => (
          <g key={i}>
            <ellipse cx={64 - i * 0.5} cy={140 - i * 16} rx="3.2" ry="7" transform={`rotate(-35 ${64 - i * 0.5} ${140 - i * 16})`} />
            <ellipse cx={136 + i * 0.5} cy={140 - i * 16} rx="3.2" ry="7" transform={`rotate(35 ${136 + i * 0.5} ${140 - i * 16})`} />
          </g>
        ))}
      </g>
    </svg>
  );
}

/** The small logo: a round emblem with a gem, for the top bar. */
export function SmallLogo(p: P) {
  return (
    <svg viewBox="0 0 64 64" aria-hidden="true" {...p}>
      <circle cx="32" cy="32" r="29" fill="var(--qv-graphite)" stroke="var(--qv-accent)" strokeWidth="2" />
      <circle cx="32" cy="32" r="23" fill="none" stroke="var(--qv-line2)" strokeWidth="1" />
      <path d="M32 14 L44 30 L32 50 L20 30 Z" fill="var(--qv-accent-deep)" stroke="var(--qv-accent-bright)" strokeWidth="1.6" />
      <path d="M32 14 L38 30 L32 50 L26 30 Z M20 30 L44 30" fill="none" stroke="var(--qv-accent-bright)" strokeWidth="1" opacity="0.8" />
    </svg>
  );
}

const line = { fill: "none", stroke: "currentColor", strokeWidth: 1.6, strokeLinecap: "round", strokeLinejoin: "round" } as const;

/** Tab icons, drawn in the line style of the rest of the page. */
export const TabIcons: Record<string, (p: P) => React.JSX.Element> = {
  home: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <path d="M4 11 L12 4 L20 11" />
        <path d="M6 10 V20 H18 V10" />
        <path d="M10 20 V14 H14 V20" />
        <path d="M12 2 V4" />
      </g>
    </svg>
  ),
  files: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <path d="M6 3 H14 L18 7 V21 H6 Z" />
        <path d="M14 3 V7 H18" />
        <path d="M12 10 V17 M9 14 L12 17 L15 14" />
      </g>
    </svg>
  ),
  about: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <path d="M5 4 C9 4 11 5 12 7 C13 5 15 4 19 4 V18 C15 18 13 19 12 20 C11 19 9 18 5 18 Z" />
        <path d="M12 7 V20" />
      </g>
    </svg>
  ),
  donate: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <path d="M12 3 L19 9 L12 21 L5 9 Z" />
        <path d="M5 9 H19 M9 9 L12 21 L15 9 M9 9 L12 3 L15 9" />
      </g>
    </svg>
  ),
  forum: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <path d="M3 5 H15 V13 H8 L5 16 V13 H3 Z" />
        <path d="M15 9 H21 V17 H19 V20 L16 17 H10 V13" />
      </g>
    </svg>
  ),
  register: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line}>
        <circle cx="10" cy="8" r="4" />
        <path d="M3 20 C3 15 6 13 10 13 C12 13 13.5 13.5 14.5 14.5" />
        <path d="M18 14 V20 M15 17 H21" />
      </g>
    </svg>
  ),
};

function Brand({ path, ...p }: P & { path: string }) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <path d={path} fill="currentColor" />
    </svg>
  );
}

/** Medallion pictures of the links block. */
export const Medallions: Record<string, (p: P) => React.JSX.Element> = {
  discord: (p) => <Brand path={siDiscord.path} {...p} />,
  telegram: (p) => <Brand path={siTelegram.path} {...p} />,
  support: (p) => (
    <svg viewBox="0 0 24 24" aria-hidden="true" {...p}>
      <g {...line} strokeWidth={1.8}>
        <path d="M4 14 V11 C4 6.5 7.6 3 12 3 C16.4 3 20 6.5 20 11 V14" />
        <rect x="3" y="13" width="4" height="6" rx="1.5" />
        <rect x="17" y="13" width="4" height="6" rx="1.5" />
        <path d="M19 19 C19 21 17 21.5 13 21.5" />
      </g>
    </svg>
  ),
  forum: (p) => TabIcons.forum!({ ...p, strokeWidth: 1.8 }),
};

/** The crest of the bottom bar: a downward arrow inside a ring. */
export function Crest(p: P) {
  return (
    <svg viewBox="0 0 48 48" aria-hidden="true" {...p}>
      <circle cx="24" cy="24" r="21" fill="none" stroke="currentColor" strokeWidth="1.5" opacity="0.45" />
      <circle cx="24" cy="24" r="17" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M24 13 V31 M17 25 L24 32 L31 25" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
      {[0, 90, 180, 270].map((a) => (
        <path key={a} d="M24 1.5 L26 4 L24 6.5 L22 4 Z" fill="currentColor" transform={`rotate(${a + 45} 24 24)`} />
      ))}
    </svg>
  );
}

/** A small diamond gem used in ornaments. */
export function Gem(p: P) {
  return (
    <svg viewBox="0 0 12 12" aria-hidden="true" {...p}>
      <path d="M6 0.5 L11.5 6 L6 11.5 L0.5 6 Z" fill="var(--qv-accent)" />
      <path d="M6 2.8 L9.2 6 L6 9.2 L2.8 6 Z" fill="var(--qv-bg)" opacity="0.55" />
    </svg>
  );
}
