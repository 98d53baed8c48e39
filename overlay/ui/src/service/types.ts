// Answers of the web service, with the fields the views read.

export interface PoolCard {
  card_id: string;
  dbf_id: number;
  name: string;
  tribes: string[];
}

export interface CompSummary {
  slug: string;
  name: string;
  required_tribes: string[];
  power_level?: string | null;
  avg_placement?: number | null;
  first_place_rate?: number | null;
  top4_rate?: number | null;
  hero?: { avg_placement?: number | null } | null;
}

export interface LobbyInfo {
  tribes: string[];
  pool: Record<string, PoolCard[]>;
  comps: { viable: CompSummary[] };
  anomaly?: { name: string; text?: string | null } | null;
  hero?: { name: string } | null;
}

export interface HeroPick {
  card_id: string;
  name: string;
  stats?: {
    avg_placement?: number | null;
    top1_rate?: number | null;
    top4_rate?: number | null;
    games?: number | null;
  } | null;
  /** The hero's games, also when too few for figures (stats null). */
  games?: number | null;
  best_comps: { slug: string; name: string; avg_placement?: number | null }[];
}

export interface HeroPicks {
  heroes: HeroPick[];
  /** The service's threshold: figures over fewer games are left out. */
  min_games?: number | null;
}

export interface TrinketPick {
  card_id: string;
  name: string;
  stats?: {
    avg_placement?: number | null;
    pick_rate?: number | null;
    data_points?: number | null;
  } | null;
}

export interface TrinketPicks {
  trinkets: TrinketPick[];
}

export interface CompCard {
  card_id: string;
  dbf_id: number;
  name: string;
  tech_level?: number | null;
}

export interface CompTip {
  tip: string;
  when_to_commit?: string | null;
  author?: string | null;
}

export interface CompDetail {
  name?: string | null;
  power_level?: string | null;
  stats?: {
    avg_placement?: number | null;
    first_place_rate?: number | null;
    top4_rate?: number | null;
  } | null;
  core_cards: CompCard[];
  addon_cards?: CompCard[] | null;
  tips: CompTip[];
}

export interface CardStats {
  stats?: { avg_placement?: number | null; data_points?: number | null } | null;
}
