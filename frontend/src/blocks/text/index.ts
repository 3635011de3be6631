import type { BlockTable } from "../types";

export const textBlocks: BlockTable = {};
