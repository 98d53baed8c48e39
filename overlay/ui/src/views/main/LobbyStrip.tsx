// The lobby's players in a row, by place: hero, health and armour, tier, the
// next opponent marked. Pointing at a player (or clicking to keep it open)
// shows the board they last fought with; the last fight's result follows.
import { useState } from "preact/hooks";
import { CardImage } from "../../components/CardImage";
import { SectionLabel } from "../../components/widgets";
import {
  boardOf,
  isNextOpponent,
  type BoardState,
  type LobbyPlayer,
  type Minion,
} from "../../state/boardState";
import { fightText, healthText, keywordMarks, resultLine } from "../../text/fightText";
import { colors, tierTextColors } from "../../theme/colors";

export interface LobbyStripProps {
  board: BoardState;
  /** A card's name when it is known, else its id. */
  cardName?: (cardId: string) => string;
}

const plainName = (id: string) => id;

/** Players grouped by team in Duos (teams in the order of their best place), else one group. */
export function teamsOf(players: readonly LobbyPlayer[]): LobbyPlayer[][] {
  if (!players.some((p) => p.team !== null)) return [players.slice()];
  const byTeam = new Map<string, LobbyPlayer[]>();
  for (const p of players) {
    const key = p.team ?? `solo:${p.playerId}`;
    const team = byTeam.get(key);
    if (team) team.push(p);
    else byTeam.set(key, [p]);
  }
  return [...byTeam.values()];
}

export function LobbyStrip({ board, cardName = plainName }: LobbyStripProps) {
  const [pinned, setPinned] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  if (board.players.length === 0 && board.lastResult === null) return null;

  const shownId = hovered ?? pinned;
  const shown = board.players.find((p) => p.playerId === shownId) ?? null;
  const teams = teamsOf(board.players);
  const duos = teams.length > 1;

  const cell = (p: LobbyPlayer) => (
    <PlayerCell
      key={p.playerId}
      player={p}
      next={isNextOpponent(board, p)}
      selected={p.playerId === shownId}
      name={p.hero ? cardName(p.hero) : ""}
      onHover={(on) => setHovered(on ? p.playerId : null)}
      onClick={() => setPinned((id) => (id === p.playerId ? null : p.playerId))}
    />
  );

  return (
    <section data-testid="lobby-strip">
      <SectionLabel>{fightText.lobbyStrip}</SectionLabel>
      {/* The board lies over what follows, so pointing at a player never resizes the window. */}
      <div class="relative">
        {duos ? (
          <div class="grid grid-cols-4 gap-1">
            {teams.map((team) => (
              <div
                key={team[0].playerId}
                data-testid="lobby-team"
                class="grid min-w-0 grid-cols-2 gap-0.5 rounded-md border border-border-subtle p-0.5"
              >
                {team.map(cell)}
              </div>
            ))}
          </div>
        ) : (
          <div class="grid grid-cols-8 gap-0.5">{board.players.map(cell)}</div>
        )}
        {shown && (
          <SeenBoardView
            player={shown}
            name={shown.hero ? cardName(shown.hero) : ""}
            board={boardOf(board, shown)}
            cardName={cardName}
          />
        )}
      </div>
      {board.lastResult && (
        <div
          data-testid="fight-result"
          data-outcome={board.lastResult.outcome}
          class="tabular mt-1 truncate text-[11px] font-semibold"
          style={{ color: outcomeColor[board.lastResult.outcome] }}
        >
          {resultLine(board.lastResult)}
        </div>
      )}
    </section>
  );
}

export const outcomeColor = {
  win: colors.rankGood,
  tie: colors.textDim,
  loss: colors.rankBad,
} as const;

function PlayerCell(p: {
  player: LobbyPlayer;
  next: boolean;
  selected: boolean;
  name: string;
  onHover: (on: boolean) => void;
  onClick: () => void;
}) {
  const pl = p.player;
  const title = [
    p.name || pl.hero || pl.playerId,
    healthText(pl.health, pl.armor),
    pl.local ? fightText.you : null,
    p.next ? fightText.nextOpponent : null,
    pl.dead ? fightText.dead : null,
  ]
    .filter(Boolean)
    .join(" · ");
  const ring = p.next
    ? `0 0 0 2px ${colors.accentGold}`
    : p.selected
      ? `0 0 0 1px ${colors.textDim}`
      : pl.local
        ? `0 0 0 1px ${colors.accentGreen}`
        : undefined;
  return (
    <button
      type="button"
      data-testid="lobby-player"
      data-player={pl.playerId}
      data-next={p.next ? "" : undefined}
      data-local={pl.local ? "" : undefined}
      aria-pressed={p.selected}
      title={title}
      aria-label={title}
      class={`flex min-w-0 flex-col items-center rounded-md p-[1px] transition hover:bg-surface-high ${pl.dead ? "opacity-40 grayscale" : ""}`}
      onMouseEnter={() => p.onHover(true)}
      onMouseLeave={() => p.onHover(false)}
      onFocus={() => p.onHover(true)}
      onBlur={() => p.onHover(false)}
      onClick={p.onClick}
    >
      <span
        class="relative block aspect-square w-full overflow-hidden rounded bg-surface-high"
        style={{ boxShadow: ring }}
      >
        {pl.hero && (
          <CardImage
            cardId={pl.hero}
            dbfId={0}
            name={p.name || pl.hero}
            class="h-full w-full object-cover"
          />
        )}
        {pl.place !== null && (
          <span class="tabular absolute top-0 left-0 rounded-br bg-black/70 px-[2px] text-[8px] leading-[10px] font-bold">
            {pl.place}
          </span>
        )}
        {pl.armor > 0 && (
          <span
            data-testid="player-armor"
            class="tabular absolute top-0 right-0 rounded-bl bg-black/75 px-[2px] text-[8px] leading-[10px] font-bold text-[#c0c0c0]"
          >
            {pl.armor}
          </span>
        )}
        {pl.tier !== null && pl.tier > 0 && (
          <span
            data-testid="player-tier"
            class="tabular absolute right-0 bottom-0 rounded-tl bg-black/75 px-[2px] text-[8px] leading-[10px] font-black"
            style={{ color: tierTextColors[pl.tier] ?? colors.textDim }}
          >
            T{pl.tier}
          </span>
        )}
      </span>
      <span
        data-testid="player-health"
        class="tabular mt-[1px] block w-full truncate text-center text-[9px] leading-[11px] font-bold"
      >
        {pl.health ?? "—"}
      </span>
    </button>
  );
}

function SeenBoardView(p: {
  player: LobbyPlayer;
  name: string;
  board: { round: number; minions: readonly Minion[] } | null;
  cardName: (id: string) => string;
}) {
  return (
    <div
      data-testid="seen-board"
      data-player={p.player.playerId}
      class="absolute top-full right-0 left-0 z-20 mt-1 rounded-md border border-border-subtle bg-[rgba(26,28,32,0.97)] p-1 shadow-[0_8px_24px_rgba(0,0,0,0.5)]"
    >
      <div class="mb-1 flex min-w-0 items-baseline gap-1 text-[10px] text-text-dim">
        <span class="min-w-0 truncate font-semibold text-text-main">
          {p.name || p.player.hero || p.player.playerId}
        </span>
        <span class="shrink-0">
          {p.board ? `· ${fightText.round} ${p.board.round}` : `· ${fightText.noBoardYet}`}
        </span>
      </div>
      {p.board &&
        (p.board.minions.length === 0 ? (
          <div class="text-[10px] text-text-dim">{fightText.emptyBoard}</div>
        ) : (
          <div class="grid grid-cols-7 gap-0.5">
            {p.board.minions.map((m, i) => (
              <MinionView key={i} minion={m} name={p.cardName(m.cardId)} />
            ))}
          </div>
        ))}
    </div>
  );
}

function MinionView({ minion: m, name }: { minion: Minion; name: string }) {
  const marks = m.keywords.filter((k) => keywordMarks[k]);
  return (
    <div
      data-testid="seen-minion"
      data-card={m.cardId}
      data-golden={m.golden ? "" : undefined}
      class="min-w-0"
      title={[name, ...marks.map((k) => keywordMarks[k].name)].join(" · ")}
    >
      <div
        class="relative aspect-[3/4] overflow-hidden rounded"
        style={{
          boxShadow: m.golden
            ? `0 0 0 1.5px ${colors.accentGold}`
            : `0 0 0 1px ${colors.borderSubtle}`,
        }}
      >
        <CardImage cardId={m.cardId} dbfId={0} name={name} class="h-full w-full object-cover" />
      </div>
      <div
        data-testid="minion-stats"
        class="tabular mt-[1px] flex justify-between text-[9px] leading-[11px] font-black tracking-tight"
      >
        <span data-testid="minion-attack" style={{ color: colors.accentGold }}>
          {m.attack}
        </span>
        <span data-testid="minion-health" style={{ color: colors.rankBad }}>
          {m.health}
        </span>
      </div>
      {marks.length > 0 && (
        <div class="mt-[1px] truncate text-center text-[8px] leading-[10px] font-bold text-text-dim">
          {marks.map((k) => keywordMarks[k].mark).join("")}
        </div>
      )}
    </div>
  );
}
