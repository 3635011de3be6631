import type { BlockTable } from "../types";

export const layoutBlocks: BlockTable = {};
