import { describe, expect, it } from "vitest";
import { blankState, type Progress, type State } from "../bridge/types";
import { tr } from "../testing/catalogue";
import {
  acceptState,
  choiceNeeded,
  choiceRoute,
  mainButton,
  percentText,
  rateText,
  retryCountdown,
  saysNote,
  shownState,
  speedText,
  statusView,
  switcherCodes,
  type Screen,
} from "./screen";

const start: Screen = { state: blankState(), lastSeq: -1, progress: null, localError: null };
const st = (state: string, over: Partial<State> = {}) => blankState({ state, ...over });
const prog = (over: Partial<Progress>): Progress => ({
  stage: "download",
  done: 0,
  total: 0,
  files: 0,
  filesTotal: 0,
  speed: 0,
  current: "",
  ...over,
});
const en = { t: tr("en"), lang: "en" };

describe("accepting states", () => {
  it("drops a state older than the last accepted one and keeps equal ones", () => {
    let s = acceptState(start, st("ready", { seq: 5 }));
    s = acceptState(s, st("update", { seq: 4 }));
    expect(s.state.state).toBe("ready");
    expect(s.lastSeq).toBe(5);
    s = acceptState(s, st("install", { seq: 5 }));
    expect(s.state.state).toBe("install");
  });

  it.each([
    ["working", null],
    ["paused", "kept"],
    ["retrying", "kept"],
    ["ready", "kept"],
  ])("a %s state leaves the progress %s", (name, want) => {
    const p = prog({ done: 50, total: 100 });
    const s = acceptState({ ...start, lastSeq: 1, progress: p }, st(name, { seq: 2 }));
    expect(s.progress === null ? null : "kept").toBe(want);
  });

  it("clears the local error when the next state arrives", () => {
    const s = acceptState({ ...start, localError: "boom" }, st("ready", { seq: 1 }));
    expect(s.localError).toBeNull();
    expect(shownState({ ...s, localError: "no game" })).toMatchObject({
      state: "error",
      message: "no game",
    });
  });
});

describe("status view", () => {
  const GiB = 1024 ** 3;
  it.each<[string, State, Progress | null, Partial<ReturnType<typeof statusView>>]>([
    ["working without progress", st("working"), null, { title: "Checking for updates", fraction: null }],
    ["manifest stage", st("working"), prog({ stage: "manifest" }), { title: "Checking for updates", fraction: null }],
    ["check stage", st("working"), prog({ stage: "check", files: 3, filesTotal: 12, done: 1, total: 4 }),
      { title: "Checking files", note: "3 of 12", fraction: 0.25 }],
    ["check stage without total", st("working"), prog({ stage: "check" }), { fraction: null }],
    ["self stage", st("working"), prog({ stage: "self", done: 1024 * 1024, total: 2 * 1024 * 1024 }),
      { title: "Updating the launcher", note: "1 MB of 2 MB", fraction: 0.5 }],
    ["download at 1024 B/s shows no time left", st("working"),
      prog({ files: 2, filesTotal: 9, done: 10, total: 100000, speed: 1024 }),
      { title: "Downloading", note: "Files: 2 of 9", fraction: 0.0001 }],
    ["download with a speed", st("working"),
      prog({ files: 2, filesTotal: 9, done: 0, total: 600 * 2048, speed: 2048 }),
      { note: "Files: 2 of 9  ·  10 min left" }],
    ["ready", st("ready", { message: "", warning: "low disk" }), null,
      { title: "Ready to play", tone: "ok", fraction: 1, warning: "low disk" }],
    ["update", st("update", { message: "Version 2", bytes: 3 * 1024 * 1024 }), null,
      { title: "Update available", note: "Version 2 (3 MB to download)", fraction: 0 }],
    ["install full", st("install", { bytes: 1.5 * GiB, diskBytes: 2 * GiB, free: -1 }), null,
      { title: "The game is not installed", note: "Download 1.5 GB, on disk 2 GB.", fraction: 0 }],
    ["install with free space", st("install", { bytes: 0, diskBytes: 0, free: 10 * GiB }), null,
      { note: "Download 1 KB, on disk 1 KB. Free: 10 GB" }],
    ["foreign", st("foreign", { bytes: 1024 }), null, { tone: "warn", fraction: 0 }],
    ["paused keeps the last fraction", st("paused"), prog({ done: 30, total: 120 }),
      { tone: "warn", fraction: 0.25 }],
    ["paused without progress", st("paused", { message: "Stopped" }), null,
      { title: "Stopped", fraction: 0 }],
    ["retrying", st("retrying", { retryIn: 5 }), prog({ done: 1, total: 2 }),
      { tone: "warn", fraction: 0.5 }],
    ["error", st("error", { message: "Disk full" }), null, { title: "Error", note: "Disk full", tone: "bad" }],
    ["restart", st("restart", { message: "Restarting" }), null, { title: "Restarting", fraction: null }],
    ["unknown", st("odd"), null, { title: "", note: "", fraction: null }],
  ])("%s", (_name, state, p, want) => {
    const v = statusView(state, p, en);
    expect(v).toMatchObject(want);
  });

  it("speaks the catalogue's language", () => {
    const v = statusView(st("install", { bytes: 1.5 * GiB, diskBytes: 0, free: -1 }), null, {
      t: tr("ru"),
      lang: "ru",
    });
    expect(v.note).toContain("1,5 ГБ");
  });

  it("shows the retry countdown", () => {
    const v = statusView(st("retrying", { retryIn: 5 }), null, { ...en, retryIn: 3 });
    expect(v.note).toContain("3");
  });
});

describe("note line", () => {
  it.each<[string, State, boolean, boolean]>([
    ["ready with the figures on", st("ready"), true, false],
    ["ready with a warning", st("ready", { warning: "restored" }), true, true],
    ["working with the figures on", st("working"), true, false],
    ["figures off", st("ready"), false, true],
    ["install", st("install"), true, true],
    ["update", st("update"), true, true],
    ["error", st("error", { message: "Disk full" }), true, true],
    ["paused", st("paused"), true, true],
  ])("%s", (_name, state, stats, want) => {
    expect(saysNote(statusView(state, null, en), state.state, stats)).toBe(want);
  });
});

describe("speed figure", () => {
  it.each<[string, boolean, Progress | null, string]>([
    ["at 1024 B/s", true, prog({ speed: 1024 }), "-"],
    ["just above 1024 B/s", true, prog({ speed: 1025 }), "1 KB/s"],
    ["at 2 KB/s", true, prog({ speed: 2048 }), "2 KB/s"],
    ["at 1.5 MB/s while checking files", true, prog({ stage: "check", speed: 1.5 * 1024 * 1024 }), "1.5 MB/s"],
    ["without progress", true, null, "-"],
    ["not working", false, prog({ speed: 4096 }), "-"],
  ])("%s", (_name, working, p, want) => {
    expect(speedText(working, p, en)).toBe(want);
  });
});

describe("retry countdown", () => {
  it.each([
    [0, 5], [1, 4], [2, 3], [3, 2], [4, 1], [5, 1], [60, 1], [-1, 5],
  ])("after %d s shows %d", (elapsed, want) => {
    expect(retryCountdown(5, elapsed)).toBe(want);
  });
});

describe("main button", () => {
  it.each([
    ["working", "btn.stop", "stop", "cancel", false],
    ["retrying", "btn.stop", "stop", "cancel", false],
    ["ready", "btn.play", "play", "play", false],
    ["offline", "btn.play", "play", "play", false],
    ["update", "btn.update", "cloud-down", "check", false],
    ["install", "btn.install", "tray-down", "install", false],
    ["foreign", "btn.convert", "folder-search", "install", false],
    ["paused", "btn.resume", "resume", "resume", false],
    ["error", "btn.retry", "retry", "retry", false],
    ["restart", "btn.play", "spinner", "none", true],
    ["", "btn.play", "resume", "none", false],
  ])("%s", (state, label, icon, press, disabled) => {
    expect(mainButton(state)).toMatchObject({ label, icon, press, disabled });
  });
  it("marks update for attention and stop as a stop button", () => {
    expect(mainButton("update").attention).toBe(true);
    expect(mainButton("working").stop).toBe(true);
    expect(mainButton("ready").stop).toBe(false);
  });
});

describe("full-or-patch choice", () => {
  it.each([
    ["install", true, false, true],
    ["foreign", true, false, true],
    ["install", true, true, false],
    ["install", false, false, false],
    ["ready", true, false, false],
    ["update", true, false, false],
  ])("%s canChoose=%s chosen=%s -> %s", (state, canChoose, chosen, want) => {
    expect(choiceNeeded(st(state, { canChoose, chosen }))).toBe(want);
  });
  it.each([
    [true, true, "modal"],
    [true, false, "modal"],
    [false, false, "dialog"],
    [false, true, "direct"],
  ] as const)("choice modal %s, mode block %s -> %s", (modal, mode, want) => {
    expect(choiceRoute(modal, mode)).toBe(want);
  });
});

describe("percent", () => {
  it.each([
    [null, "-"],
    [0, "0%"],
    [0.29, "29%"],
    [0.999, "99%"],
    [1, "100%"],
    [1.7, "100%"],
  ])("%s -> %s", (f, want) => expect(percentText(f)).toBe(want));
});

describe("online rate", () => {
  it.each([
    ["x100", "x50", "x100"],
    ["", "x50", "x50"],
    [undefined, "x50", "x50"],
    [undefined, undefined, "-"],
    ["", "", "-"],
    ["  ", null, "-"],
    [5, undefined, "5"],
  ])("block %j, status %j -> %s", (block, status, want) => expect(rateText(block, status)).toBe(want));
});

describe("language switcher", () => {
  it.each([
    [["en", "ru", "uk"], ["en", "ru", "uk"]],
    [["en", "ru"], ["en", "ru"]],
    [["ru"], []],
    [[], []],
  ])("%j -> %j", (codes, want) => {
    expect(switcherCodes(codes.map((code) => ({ code })))).toEqual(want);
  });
});
