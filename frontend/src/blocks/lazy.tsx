// A block whose code is fetched the first time a design draws it: the kit it needs (dialogs,
// tabs, markup cleaning) stays out of the code the first screen waits for.
import { type ComponentType, lazy, Suspense } from "react";
import type { BlockProps } from "./types";

export function lazyBlock(load: () => Promise<ComponentType<BlockProps<any>>>): ComponentType<BlockProps<any>> {
  const Loaded = lazy(() => load().then((c) => ({ default: c })));
  return function LazyBlock(props: BlockProps<any>) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
