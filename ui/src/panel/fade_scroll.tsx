import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export type FadeFlags = { above: boolean; below: boolean };

export const PANEL_SCROLL_MAX = 392;

/** More content above (scrolled past 2 px) and below (over 2 px left to scroll). */
export function fadeFlags(scrollTop: number, clientHeight: number, scrollHeight: number): FadeFlags {
  return { above: scrollTop > 2, below: scrollTop + clientHeight < scrollHeight - 2 };
}

/** The box's mask: each edge fades out where there is more to scroll to. */
export function fadeMask({ above, below }: FadeFlags): string {
  return `linear-gradient(to bottom, ${above ? "transparent" : "#000"} 0, #000 22px, #000 calc(100% - 28px), ${below ? "transparent" : "#000"} 100%)`;
}

export type FadeScrollProps = {
  /** A change scrolls back to the top. */
  resetKey: string;
  maxHeight?: number;
  children: ReactNode;
};

/**
 * `FadeScroll`: a vertical scroll box no taller than `maxHeight` whose top and bottom edges fade
 * while there is more to see that way. The flags follow scrolling and the size of the box and
 * of its content; nothing polls.
 */
export function FadeScroll({ resetKey, maxHeight = PANEL_SCROLL_MAX, children }: FadeScrollProps) {
  const box = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [flags, setFlags] = useState<FadeFlags>({ above: false, below: false });

  const recompute = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const next = fadeFlags(el.scrollTop, el.clientHeight, el.scrollHeight);
    setFlags((f) => (f.above === next.above && f.below === next.below ? f : next));
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.scrollTop = 0;
    recompute();
  }, [resetKey, recompute]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.addEventListener("scroll", recompute, { passive: true });
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(recompute);
      observer.observe(el);
      if (content.current) observer.observe(content.current);
    }
    return () => {
      el.removeEventListener("scroll", recompute);
      observer?.disconnect();
    };
  }, [recompute]);

  const mask = fadeMask(flags);
  return (
    <div
      ref={box}
      className="panel-scroll"
      data-fade-above={flags.above ? "true" : "false"}
      data-fade-below={flags.below ? "true" : "false"}
      style={{ maxHeight, overflowY: "auto", overscrollBehavior: "contain", maskImage: mask, WebkitMaskImage: mask }}
    >
      <div ref={content}>{children}</div>
    </div>
  );
}
