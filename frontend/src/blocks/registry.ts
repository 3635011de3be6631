// Block type name -> component and defaults. Each group exports its own table; add a group
// by importing its table here.
import type { BlockSpec, BlockTable } from "./types";
import { layoutBlocks } from "./layout";
import { launcherBlocks } from "./launcher";
import { textBlocks } from "./text";
import { moreTextBlocks } from "./text/more";
import { mediaBlocks } from "./media";
import { dataBlocks } from "./data";

const table: BlockTable = {
  ...layoutBlocks,
  ...launcherBlocks,
  ...textBlocks,
  ...moreTextBlocks,
  ...mediaBlocks,
  ...dataBlocks,
};

export function blockSpec(type: string): BlockSpec | undefined {
  return Object.prototype.hasOwnProperty.call(table, type) ? table[type] : undefined;
}

export function blockTypes(): string[] {
  return Object.keys(table);
}
