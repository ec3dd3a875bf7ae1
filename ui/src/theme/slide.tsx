import { animateSingleValue, LayoutGroupContext, motionValue, useMotionValue, type MotionValue, type ValueAnimationTransition } from "framer-motion";
import { Component, useLayoutEffect, useMemo, useReducer, useRef, type ReactNode, type RefObject } from "react";

// Small slides of our own where the motion library's layout animations would cost their whole
// projection machinery: each measures what moved in a commit and springs a transform or a width
// back from where it was, before the first paint of the new layout.

/**
 * Runs `value` from `from` to `to`, keeping the speed it had when it was already moving (so an
 * interrupted slide carries on smoothly); `settled` runs once this run ends, unless another
 * run took the value over first.
 */
function glide(moved: MotionValue<number> | MotionValue<number | string>, from: number, to: number, transition: ValueAnimationTransition, settled?: () => void) {
  const value = moved as MotionValue<number | string>;
  const velocity = value.isAnimating() ? value.getVelocity() : 0;
  value.jump(from);
  const controls = animateSingleValue<number | string>(value, to, { ...transition, velocity });
  if (!settled) return;
  // An animation that ends at once (animations skipped) leaves no controls behind.
  if (!controls) return settled();
  const run = controls;
  void controls.then(() => {
    if (value.animation === undefined || value.animation === run) settled();
  });
}

/** Calls `read` before React changes the page in each commit that updates it. */
class BeforeCommit extends Component<{ read(): void }> {
  getSnapshotBeforeUpdate() {
    this.props.read();
    return null;
  }
  componentDidUpdate() {}
  render() {
    return null;
  }
}

/**
 * The thumb of a segmented control: rendered inside the active option (filling it at rest),
 * it slides from the option it sat in to the new one when `active` changes, by `x` and width.
 * With no option active, or on first show, it just sits where it is.
 */
export function useThumb(active: unknown, transition: ValueAnimationTransition) {
  const x = useMotionValue(0);
  const width = useMotionValue<number | string>("100%");
  const thumb = useRef<HTMLElement>(null);
  const home = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const option = thumb.current?.parentElement ?? null;
    const left = home.current;
    home.current = option;
    if (!option || !left || left === option || !left.isConnected) {
      x.jump(0);
      width.jump("100%");
      return;
    }
    const shown = width.get();
    glide(x, left.offsetLeft + x.get() - option.offsetLeft, 0, transition);
    glide(width, typeof shown === "number" ? shown : left.offsetWidth, option.offsetWidth, transition, () => width.jump("100%"));
  }, [active, x, width, transition]);
  return { ref: thumb, style: { x, width } };
}

/**
 * Springs an element's width from what it was before the commit in which `key` changed to
 * what its new content needs, then lets it size itself again. Returns the ref and an element
 * to render inside it (it draws nothing; it measures before each commit).
 */
export function useWidthSpring<E extends HTMLElement>(key: unknown, transition: ValueAnimationTransition) {
  const ref = useRef<E>(null);
  const before = useRef<number | null>(null);
  const width = useMemo(() => motionValue(0), []);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    return width.on("change", (v) => void (el.style.width = `${v}px`));
  }, [width]);
  useLayoutEffect(() => {
    const el = ref.current;
    const from = before.current;
    if (!el || from === null) return;
    const release = () => {
      el.style.width = el.style.minWidth = el.style.boxSizing = "";
    };
    release();
    const to = el.offsetWidth;
    if (Math.abs(to - from) < 0.5) return width.stop();
    // The width set during the slide is the whole box's, padding included, as measured.
    el.style.boxSizing = "border-box";
    el.style.minWidth = "0";
    el.style.width = `${from}px`;
    glide(width, from, to, transition, release);
  }, [key, width, transition]);
  const measure = (
    <BeforeCommit
      read={() => {
        before.current = ref.current ? ref.current.offsetWidth : null;
      }}
    />
  );
  return { ref, measure };
}

type Place = { left: number; top: number };

/** An element's layout position inside `box` (transforms aside). */
function placeIn(el: HTMLElement, box: HTMLElement): Place {
  if (el.offsetParent === box) return { left: el.offsetLeft, top: el.offsetTop };
  return { left: el.offsetLeft - box.offsetLeft - box.clientLeft, top: el.offsetTop - box.offsetTop - box.clientTop };
}

/**
 * Moves the keyed children of a box smoothly to their new places when a commit moves them
 * (order changes, a sibling comes or goes): each child gives `slot(key)`'s attribute and
 * `x`/`y` motion values, the box takes `box`, and `measure` is rendered anywhere in the owner.
 * A child that is new in a commit is not moved. An AnimatePresence inside the box goes in
 * `presence(...)`, so that removing the children that finished leaving moves the others too.
 */
export function useMoveSlide<E extends HTMLElement>(transition: ValueAnimationTransition) {
  const box = useRef<E>(null) as RefObject<E | null>;
  const values = useRef(new Map<string, { x: MotionValue<number>; y: MotionValue<number> }>());
  const before = useRef<Map<string, Place> | null>(null);
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const context = useMemo(() => ({ forceRender: refresh }), []);

  const children = (root: HTMLElement) =>
    [...root.children].filter((c): c is HTMLElement => c instanceof HTMLElement && c.dataset.slide !== undefined);

  const read = () => {
    const root = box.current;
    if (!root) return void (before.current = null);
    const places = new Map<string, Place>();
    for (const el of children(root)) {
      const key = el.dataset.slide!;
      const at = placeIn(el, root);
      const moved = values.current.get(key);
      places.set(key, moved ? { left: at.left + moved.x.get(), top: at.top + moved.y.get() } : at);
    }
    before.current = places;
  };

  useLayoutEffect(() => {
    const root = box.current;
    const places = before.current;
    before.current = null;
    if (!root) return;
    const present = new Set<string>();
    for (const el of children(root)) {
      const key = el.dataset.slide!;
      present.add(key);
      const was = places?.get(key);
      const moved = values.current.get(key);
      if (!was || !moved) continue;
      const at = placeIn(el, root);
      // An axis it did not move along keeps whatever slide it is in.
      const dx = was.left - at.left;
      const dy = was.top - at.top;
      if (Math.abs(dx) >= 0.5) glide(moved.x, dx, 0, transition);
      if (Math.abs(dy) >= 0.5) glide(moved.y, dy, 0, transition);
    }
    for (const key of values.current.keys()) if (!present.has(key)) values.current.delete(key);
  });

  const slot = (key: string) => {
    let moved = values.current.get(key);
    if (!moved) values.current.set(key, (moved = { x: motionValue(0), y: motionValue(0) }));
    return { "data-slide": key, style: { x: moved.x, y: moved.y } };
  };

  const measure = <BeforeCommit read={read} />;
  // AnimatePresence asks the surrounding layout group to render again, in the same commit as
  // the removal, once every leaving child is done: that render measures before the removal.
  const presence = (children: ReactNode) => <LayoutGroupContext.Provider value={context}>{children}</LayoutGroupContext.Provider>;
  return { box, slot, measure, presence };
}
