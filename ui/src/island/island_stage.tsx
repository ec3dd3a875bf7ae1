import { AnimatePresence, animateSingleValue, m, useMotionValue, useTransform, type MotionValue } from "framer-motion";
import { useCallback, useEffect, useInsertionEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { HIT_REGION_PADDING, HitRegionReporter } from "./hit_region";
import {
  growthProgress,
  keptInside,
  resolvedHeight,
  resolvedRadius,
  shapeShadow,
  type Bubble,
  type HeightReport,
  type IslandView,
} from "./view";
import "./island.css";

export const mainSpring = { type: "spring", stiffness: 380, damping: 30, mass: 0.9 } as const;
// The island stays this far from the window's bottom edge while a spring carries it there.
const EDGE_GAP = 2;
const fadeEase = [0.32, 0.72, 0, 1] as const;
const fade = { duration: 0.24, ease: fadeEase };

const shownRow = { opacity: 1, scaleX: 1, scaleY: 1, y: 0, filter: "blur(0px)", transitionEnd: { filter: "none" } };
const hiddenRow = { opacity: 0, scaleX: 0.35, scaleY: 0.5, y: -22, filter: "blur(4px)" };

export type IslandStageProps = {
  view: IslandView;
  bubbles?: Bubble[];
  pulse?: boolean;
  hidden?: boolean;
  onClick?: () => void;
};

/** Animates a motion value to each new target on the main spring; the first value is set at once. */
function useSpringValue(target: number | string, onSettle: () => void): MotionValue<number | string> {
  const value = useMotionValue<number | string>(target);
  const first = useRef(true);
  const settle = useRef(onSettle);
  useLayoutEffect(() => {
    settle.current = onSettle;
  }, [onSettle]);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    // An animation that ends at once (animations skipped) leaves no controls behind.
    const controls: { then(done: () => void): unknown } | undefined = animateSingleValue(value, target, mainSpring);
    if (controls) controls.then(() => settle.current());
    else settle.current();
  }, [value, target]);
  return value;
}

/**
 * Reports the rendered height of an "auto" view's content, before paint and on every resize.
 * `shown` changes each time the view becomes current, also when content that was fading out
 * comes back, so it is measured anew.
 */
function AutoHeight({ viewKey, shown, onHeight, children }: { viewKey: string; shown: number; onHeight(r: HeightReport): void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    onHeight({ key: viewKey, height: el.offsetHeight });
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => onHeight({ key: viewKey, height: el.offsetHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [viewKey, shown, onHeight]);
  return <div ref={box}>{children}</div>;
}

type ShapeSize = { width: MotionValue<number | string>; height: MotionValue<number | string> };
const sizeOf = (shape: ShapeSize) => ({ width: Number(shape.width.get()), height: Number(shape.height.get()) });

/**
 * Holds entering content back to the shape's progress: it takes the shape's size when the view
 * changes and lets the content show only as far as the shape has grown since, so the cross-fade
 * cannot run ahead of a spring that starts slowly (or late, on a busy machine).
 */
function FollowShape({ shape, to, fill, children }: { shape: ShapeSize; to: { width: number; height: number }; fill: boolean; children: ReactNode }) {
  const [from] = useState(() => sizeOf(shape));
  const opacity = useMotionValue(growthProgress(from, sizeOf(shape), to));
  const { width, height } = to;
  useEffect(() => {
    const update = () => opacity.set(growthProgress(from, sizeOf(shape), { width, height }));
    update();
    const offWidth = shape.width.on("change", update);
    const offHeight = shape.height.on("change", update);
    return () => {
      offWidth();
      offHeight();
    };
  }, [from, shape, width, height, opacity]);
  return (
    <m.div className="island-follow" style={{ opacity, height: fill ? "100%" : undefined }}>
      {children}
    </m.div>
  );
}

/**
 * The island: one black rounded shape whose size, corners and glow follow the view on one spring,
 * with the content cross-faded by key, up to two bubbles to its right, and the hidden state.
 * It reports its own rectangle to the native side, so every root that shows an island does.
 */
export function IslandStage({ view, bubbles = [], pulse = false, hidden = false, onClick }: IslandStageProps) {
  const row = useRef<HTMLDivElement>(null);
  const measureRef = useRef<() => void>(() => {});
  const measure = useCallback(() => measureRef.current(), []);

  // Only a report from the view that is current counts; the content fading out still reflows.
  // The key is noted before any layout effect runs, so the new content's first report counts.
  const [measured, setMeasured] = useState<HeightReport | null>(null);
  const currentKey = useRef(view.key);
  useInsertionEffect(() => {
    currentKey.current = view.key;
  }, [view.key]);
  // Counts the changes of view, so content that comes back while fading out is measured anew.
  const [shown, setShown] = useState({ key: view.key, count: 0 });
  if (shown.key !== view.key) setShown({ key: view.key, count: shown.count + 1 });
  const onHeight = useCallback((r: HeightReport) => {
    if (r.key !== currentKey.current) return;
    setMeasured((m) => (m && m.key === r.key && m.height === r.height ? m : r));
  }, []);

  const height = resolvedHeight(view, measured);
  const radius = resolvedRadius(view, height);
  const width = useSpringValue(view.width, measure);
  const heightValue = useSpringValue(height, measure);
  const radiusValue = useSpringValue(radius, measure);
  const shadow = useSpringValue(shapeShadow(view.glow), measure);
  const [shape] = useState<ShapeSize>(() => ({ width, height: heightValue }));

  // What is drawn: the springs' sizes held inside the window (the room below the stage's top).
  const stage = useRef<HTMLDivElement>(null);
  const room = useRef({ width: Infinity, height: Infinity });
  const targets = useRef({ width: view.width, height });
  useLayoutEffect(() => {
    targets.current = { width: view.width, height };
  }, [view.width, height]);
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const update = () => {
      const top = el.getBoundingClientRect().top + (parseFloat(getComputedStyle(el).paddingTop) || 0);
      room.current = { width: window.innerWidth, height: window.innerHeight - top - EDGE_GAP };
    };
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  const shownWidth = useTransform(width, (w) => keptInside(Number(w), targets.current.width, room.current.width));
  const shownHeight = useTransform(heightValue, (h) => keptInside(Number(h), targets.current.height, room.current.height));

  useEffect(() => {
    measure();
  }, [view.key, bubbles.length, measure]);

  // Content of an "auto" view is laid out at the view's own width, not the spring's: measured
  // while the shape is still narrow it would wrap into a far taller card, and the height would
  // spring towards that (past the window's bottom) before coming back.
  const auto = view.height === "auto";
  // The pulse is a loop of its own, so it stops with the island out of sight.
  const pulsing = pulse && !hidden;
  return (
    <div className="stage" ref={stage}>
      <HitRegionReporter target={row} hidden={hidden} padding={HIT_REGION_PADDING} measureRef={measureRef} />
      <m.div
        ref={row}
        className="island-row"
        initial={false}
        animate={hidden ? hiddenRow : shownRow}
        transition={
          hidden
            ? { type: "spring", stiffness: 300, damping: 30, opacity: { duration: 0.25, delay: 0.1 } }
            : mainSpring
        }
        style={{ pointerEvents: hidden ? "none" : "auto", originX: 0.5, originY: 0 }}
        onAnimationComplete={measure}
        data-hidden={hidden ? "true" : "false"}
      >
        <m.div
          className="island"
          data-view={view.key}
          data-width={view.width}
          data-height={height}
          style={{ width: shownWidth, height: shownHeight, borderRadius: radiusValue, boxShadow: shadow }}
          initial={false}
          animate={{ scale: pulsing ? [1, 1.06, 1] : 1 }}
          transition={pulsing ? { duration: 0.9, ease: "easeInOut", repeat: Infinity } : mainSpring}
          onClick={onClick}
        >
          <AnimatePresence initial={false}>
            <m.div
              key={view.key}
              className="island-content"
              style={{ x: "-50%", width: auto ? view.width : shownWidth, height: auto ? "auto" : shownHeight }}
              initial={{ opacity: 0, scale: 0.9, filter: "blur(6px)" }}
              animate={{ opacity: 1, scale: 1, filter: "blur(0px)", transitionEnd: { filter: "none" } }}
              exit={{ opacity: 0, scale: 0.9, filter: "blur(6px)" }}
              transition={fade}
              onAnimationComplete={measure}
            >
              <FollowShape shape={shape} to={{ width: view.width, height }} fill={!auto}>
                {auto ? (
                  <AutoHeight viewKey={view.key} shown={shown.count} onHeight={onHeight}>
                    {view.content}
                  </AutoHeight>
                ) : (
                  view.content
                )}
              </FollowShape>
            </m.div>
          </AnimatePresence>
        </m.div>
        <AnimatePresence initial={false}>
          {bubbles.slice(0, 2).map((b) => (
            <m.button
              key={b.key}
              type="button"
              aria-label={b.label}
              className="island bubble"
              style={{ boxShadow: shapeShadow(undefined) }}
              initial={{ opacity: 0, scale: 0.4, marginLeft: -36 }}
              animate={{ opacity: 1, scale: 1, marginLeft: 8 }}
              exit={{ opacity: 0, scale: 0.4, marginLeft: -36 }}
              transition={mainSpring}
              onAnimationComplete={measure}
              onClick={(e) => {
                e.stopPropagation();
                b.onClick();
              }}
            >
              {b.content}
            </m.button>
          ))}
        </AnimatePresence>
      </m.div>
    </div>
  );
}
