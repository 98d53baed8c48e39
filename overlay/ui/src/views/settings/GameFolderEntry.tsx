// The game's folder, for an installation Korvane does not find by itself:
// chosen in the system's folder chooser, kept in the settings, followed at once.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../bridge/bridge";
import { colors } from "../../theme/colors";

export const gameFolderText = {
  label: "Game folder",
  choose: "Choose…",
  clear: "Clear",
  found: "Found by itself",
  hint: "Hearthstone's folder (or its Wine prefix), when Korvane does not find the game. KVN_LOGS_DIR wins.",
  failed: "Could not use that folder",
};

/** What "choose_game_folder" and "set_game_folder" answer. */
export interface GameFolderAnswer {
  game_folder?: string | null;
  status?: unknown;
}

/** Opens the folder chooser; the answer, or null when the player cancelled. */
export function chooseGameFolder(): Promise<GameFolderAnswer | null> {
  return invoke<GameFolderAnswer | null>("choose_game_folder");
}

export function GameFolderEntry() {
  const [folder, setFolder] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<{ game_folder?: string | null }>("get_settings").then(
      (s) => {
        if (live) setFolder(s?.game_folder ?? null);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const apply = (p: Promise<GameFolderAnswer | null>) =>
    p.then(
      (r) => {
        setFailed(null);
        if (r) setFolder(r.game_folder ?? null);
      },
      (e: unknown) => setFailed(e instanceof Error ? e.message : String(e)),
    );

  const button =
    "shrink-0 rounded-md border border-accent-gold/60 px-2 text-[12px] font-semibold text-accent-gold transition hover:bg-surface-high";
  return (
    <div data-testid="game-folder">
      <div class="flex items-center gap-2">
        <span class="min-w-0 flex-1 text-[12px] text-text-dim">{gameFolderText.label}</span>
        <button type="button" class={button} onClick={() => void apply(chooseGameFolder())}>
          {gameFolderText.choose}
        </button>
        {folder && (
          <button
            type="button"
            class={button}
            onClick={() => void apply(invoke<GameFolderAnswer>("set_game_folder", { path: null }))}
          >
            {gameFolderText.clear}
          </button>
        )}
      </div>
      {/* A line of its own, wrapping anywhere: a Wine prefix path is long and every part of it matters. */}
      <div
        class="mt-1 text-[12px] break-all"
        data-testid="game-folder-path"
        style={{ color: folder ? colors.textMain : colors.textDim }}
      >
        {folder ?? gameFolderText.found}
      </div>
      <div
        class="mt-1 text-[10px]"
        style={{ color: failed ? colors.rankBad : colors.textDim }}
        data-testid="game-folder-hint"
      >
        {failed !== null ? `${gameFolderText.failed}: ${failed}` : gameFolderText.hint}
      </div>
    </div>
  );
}
