import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { inShell, invoke, subscribe } from "./bridge";

export type NativeStoreOptions<T> = {
  /** The event whose payload replaces the value. */
  event: string;
  /** The command that asks for the current value, if one exists. */
  command?: string;
  args?: unknown;
  initial: T | (() => T);
  /** Turns a payload or reply into the store's value. */
  fromNative?: (raw: unknown) => T;
};

/** Deep equality of JSON-like values (what the native side sends): primitives, arrays, plain objects. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameValue(v, other[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => Object.hasOwn(y, k) && sameValue(x[k], y[k]));
}

/**
 * The page's store pattern. Inside the shell it subscribes to the event first and only then asks
 * with the command, so no change is missed, and it drops the command's reply when an event (or
 * a local change) already brought a newer value. Outside the shell it does neither. A value
 * equal to the one held keeps the one held, so a record sent again unchanged (the usage limits
 * after every scan) renders nothing.
 */
export function useNativeStore<T>(options: NativeStoreOptions<T>): [T, Dispatch<SetStateAction<T>>] {
  const [value, setValue] = useState<T>(options.initial);
  const fromNative = useRef(options.fromNative);
  fromNative.current = options.fromNative;
  const newer = useRef(false);
  const { event, command } = options;
  const args = useRef(options.args);
  args.current = options.args;

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    newer.current = false;
    const convert = (raw: unknown) => (fromNative.current ? fromNative.current(raw) : (raw as T));
    const take = (next: T) => setValue((held) => (sameValue(held, next) ? held : next));
    const sub = subscribe(event, (m) => {
      newer.current = true;
      take(convert(m.payload));
    });
    if (command) {
      sub.ready.then(() => {
        if (!live) return;
        invoke(command, args.current).then(
          (reply) => {
            if (live && !newer.current) take(convert(reply));
          },
          () => {},
        );
      });
    }
    return () => {
      live = false;
      sub.close();
    };
  }, [event, command]);

  const set: Dispatch<SetStateAction<T>> = useCallback((next) => {
    newer.current = true;
    setValue(next);
  }, []);
  return [value, set];
}

/** A value that follows one event's payload and has no command (hover, fullscreen, ...). */
export function useEventValue<T>(event: string, initial: T, fromNative?: (raw: unknown) => T): T {
  return useNativeStore<T>({ event, initial, fromNative })[0];
}
