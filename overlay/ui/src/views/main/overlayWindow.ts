// How the main overlay sizes its window: the zoom from the width, the height of
// the content on screen, and the hero-pick banner and back.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";
import { bridge, invoke, invokeQuiet } from "../../bridge/bridge";
import { autoZoom, fitHeight } from "./rules";

// After the banner the window goes back to the user's frame. Until it is there,
// the overlay lays out for that frame's width and asks only for that width:
// a fit that read the window while it was still the banner would otherwise
// keep the banner's width, whichever of the two requests the shell applied last.
interface Settling {
  /** Logical width of the user's frame: a guess until the app has answered. */
  target: number;
  answered: boolean;
  requested: boolean;
}

export interface OverlayWindow {
  /** Zoom of the content container. */
  zoom: number;
  /** Width the content lays out for, in CSS pixels on screen. */
  width: number;
}

const near = (a: number, b: number) => Math.abs(a - b) <= 1;

function endAnswerWidth(answer: unknown): number | null {
  if (!answer || typeof answer !== "object") return null;
  const w = (answer as { width?: unknown }).width;
  return typeof w === "number" && Number.isFinite(w) && w > 0 ? w : null;
}

/**
 * `frameRef` is an element without zoom around the zoomed content: its height
 * is the content's height on screen in every engine (WebKitGTK reports an
 * element's own box before its zoom).
 */
export function useOverlayWindow(
  heroPickLayout: boolean,
  fontScale: number,
  frameRef: { readonly current: HTMLElement | null },
): OverlayWindow {
  const [winWidth, setWinWidth] = useState(() => window.innerWidth);
  const [, force] = useReducer((n: number) => n + 1, 0);
  const userWidth = useRef(winWidth);
  const bannerWidth = useRef<number | null>(null);
  const wasPick = useRef(false);
  const settling = useRef<Settling | null>(null);
  const scheduleFit = useRef<(() => void) | null>(null);

  // The layout's own transitions, noted while rendering so that the very
  // render that leaves the banner already lays out for the user's frame.
  if (heroPickLayout) {
    wasPick.current = true;
    settling.current = null;
    if (!near(winWidth, userWidth.current)) bannerWidth.current = winWidth;
  } else if (wasPick.current) {
    wasPick.current = false;
    settling.current = { target: userWidth.current, answered: false, requested: false };
  } else if (!settling.current) {
    userWidth.current = winWidth;
  }

  useEffect(() => {
    const onResize = () => {
      const w = window.innerWidth;
      const s = settling.current;
      const banner = bannerWidth.current;
      if (s && (near(w, s.target) || (s.answered && (banner === null || !near(w, banner))))) {
        settling.current = null;
      }
      setWinWidth(w);
      force(0);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // The app turns the window into the pick banner and back. Declared before the
  // fit so that it runs first when the layout changes.
  useLayoutEffect(() => {
    if (!bridge()) return;
    if (heroPickLayout) {
      invokeQuiet("begin_hero_pick_layout");
      return;
    }
    const s = settling.current;
    if (!s || s.requested) return;
    s.requested = true;
    invoke("end_hero_pick_layout").then(
      (answer) => {
        if (settling.current !== s) return;
        s.answered = true;
        s.target = endAnswerWidth(answer) ?? s.target;
        if (near(window.innerWidth, s.target)) settling.current = null;
        force(0);
        scheduleFit.current?.();
      },
      () => {
        if (settling.current !== s) return;
        settling.current = null;
        force(0);
        scheduleFit.current?.();
      },
    );
  }, [heroPickLayout]);

  // The window follows the content's height on screen, at most once per frame.
  useLayoutEffect(() => {
    const b = bridge();
    const el = frameRef.current;
    if (!b || heroPickLayout || !el) return;
    let frame = 0;
    let stopped = false;
    const adjust = async () => {
      frame = 0;
      const s = settling.current;
      // Until the app has said which frame it restored, any width could be wrong.
      if (s && !s.answered) return;
      try {
        const height = fitHeight(el.getBoundingClientRect().height, window.screen?.availHeight);
        let width: number;
        if (s) {
          width = s.target;
        } else {
          const [scale, size] = await Promise.all([b.window.scaleFactor(), b.window.innerSize()]);
          width = size.width / (scale || 1);
        }
        if (stopped) return;
        await b.window.setSize({ width, height });
      } catch {
        // window requests may fail; the next change tries again
      }
    };
    const schedule = () => {
      if (!frame && !stopped) frame = requestAnimationFrame(() => void adjust());
    };
    scheduleFit.current = schedule;
    const ro = new ResizeObserver(schedule);
    ro.observe(el);
    // A resize from outside (the grip, "Reset Window Position") changes the
    // zoom, or leaves the window taller than the content: fit again.
    window.addEventListener("resize", schedule);
    schedule();
    return () => {
      stopped = true;
      scheduleFit.current = null;
      ro.disconnect();
      window.removeEventListener("resize", schedule);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [heroPickLayout]);

  const width = settling.current ? settling.current.target : winWidth;
  const zoom = (heroPickLayout ? 1 : autoZoom(width)) * fontScale;
  return { zoom, width };
}
