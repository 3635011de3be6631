import { describe, expect, it } from "vitest";
import { editSettings, editingKey, NO_EDIT } from "./protocol";

const key = (k: string, code: string, ctrl = false) => ({ key: k, code, ctrlKey: ctrl, metaKey: false, shiftKey: false, altKey: false });

describe("editing keys for the designer", () => {
  it.each<[ReturnType<typeof key>, string | null]>([
    [key("Delete", "Delete"), "Delete"],
    [key("Backspace", "Backspace"), "Backspace"],
    [key("Escape", "Escape"), "Escape"],
    [key("ArrowLeft", "ArrowLeft"), "ArrowLeft"],
    [key("z", "KeyZ", true), "z"],
    [key("я", "KeyZ", true), "z"],
    [key("в", "KeyD", true), "d"],
    [key("м", "KeyV", true), "v"],
    [key("z", "KeyZ"), null],
    [key("a", "KeyA", true), null],
    [key("Enter", "Enter"), null],
  ])("%j", (e, want) => {
    expect(editingKey(e)?.key ?? null).toBe(want);
  });
});

describe("editing settings", () => {
  it("takes what is sent and keeps the rest", () => {
    const a = editSettings({ edit: true, selected: "title", zoom: 0.5, fixed: ["navbar", 3] });
    expect(a).toEqual({ ...NO_EDIT, edit: true, selected: "title", zoom: 0.5, fixed: ["navbar"] });
    expect(editSettings({ selected: null, hover: "x" }, a)).toEqual({ ...a, selected: null, hover: "x" });
    expect(editSettings({ zoom: -1 }, a).zoom).toBe(0.5);
    expect(editSettings("junk", a)).toBe(a);
  });
});
