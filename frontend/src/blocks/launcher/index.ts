import type { BlockTable } from "../types";

export const launcherBlocks: BlockTable = {};
