// Where a view starts when the window cannot show all of it: the window stops
// at the screen's room and the document scrolls inside it. The document's
// scroll position belongs to the view the player scrolled, so a view that
// replaces it starts at its top (with its header and its way back in sight)
// instead of at the place the previous view was left.
import { useLayoutEffect } from "preact/hooks";

/** Scrolls the document back to its top whenever `view` changes. */
export function useTopOnViewChange(view: string): void {
  useLayoutEffect(() => {
    const page = document.scrollingElement;
    if (page) page.scrollTop = 0;
  }, [view]);
}
