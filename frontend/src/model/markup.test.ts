// The address and style rules of the "html" block; the whole markup is checked in Chromium
// (tests/html.test.mjs), since the cleaning needs a real document.
import { describe, expect, it } from "vitest";
import { cleanMarkup, cleanStyle, pictureAddress } from "./markup";

describe("picture addresses", () => {
  it.each<[string, boolean]>([
    ["qv-image.png", true],
    ["media/crest.webp", true],
    ["/media/crest.webp", true],
    ["./a.png?v=2#x", true],
    ["https://cdn.example/a.png", true],
    ["HTTP://cdn.example/a.png", true],
    ["javascript:alert(1)", false],
    [" jav\tascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["\u0000javascript:alert(1)", false],
    ["data:image/png;base64,AAAA", false],
    ["vbscript:x", false],
    ["file:///etc/passwd", false],
    ["blob:https://x/1", false],
    ["//elsewhere.example/a.png", false],
    ["/\\elsewhere.example/a.png", false],
  ])("%j: %s", (address, ok) => {
    expect(pictureAddress(address)).toBe(ok);
  });
});

describe("inline styles", () => {
  it.each<[string, string, string]>([
    ["ordinary styles stay", "text-align:center; color: #c33 ;font-weight:700", "text-align:center; color: #c33; font-weight:700"],
    ["pictures of the page and the web stay", "background:url(a.png) no-repeat;background-image:url( 'https://x.example/b.png' )", "background:url(a.png) no-repeat; background-image:url( 'https://x.example/b.png' )"],
    ["other schemes go, with their declaration only", "color:red;background:url(javascript:alert(1))", "color:red"],
    ["a semicolon inside an address keeps the declaration whole", "background:url('data:image/gif;base64,R0lG');color:red", "color:red"],
    ["a quoted address is read as written", 'background:url("JAVASCRIPT:x")', ""],
    ["escapes go", "background:url(j\\61vascript:x);color:red", "color:red"],
    ["escaped function names go", "background:u\\72l(javascript:x)", ""],
    ["comments cannot split a name", "background:ur/**/l(javascript:x);color:red", "background:ur l(javascript:x); color:red"],
    ["an address the checks cannot read goes", "background:url(a.png) url(", ""],
    ["loads without url() go", "background-image:image-set('data:x' 1x);mask:-webkit-image-set(url(a.png) 1x);color:red", "color:red"],
    ["old engines' code hooks go", "behavior:url(a.htc);width:expression(alert(1));color:red", "color:red"],
    ["gradients stay", "background:linear-gradient(90deg, #000, #fff)", "background:linear-gradient(90deg, #000, #fff)"],
  ])("%s", (_name, style, clean) => {
    expect(cleanStyle(style)).toBe(clean);
  });
});

describe("markup without a document", () => {
  it("draws nothing rather than unchecked markup", () => {
    expect(cleanMarkup("<b>x50</b>")).toBe("");
  });
});
