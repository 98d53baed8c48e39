// The statistics the stand-in answers: made up, but stable for the same
// question (each figure comes from a hash of what it is about).
import {
  anomalies,
  comps,
  compsBySlug,
  defaultLobbyTribes,
  heroesById,
  minions,
  minionsByDbf,
  minionsById,
  round,
  trinkets,
  unit,
} from './fixtures.mjs';

function avgFor(key, lo = 3.3, hi = 5.3) {
  return round(lo + unit(`avg:${key}`) * (hi - lo), 2);
}

function lobbyTribesFor(cards) {
  if (cards.length === 0) return [];
  const tribes = [];
  for (const id of cards) {
    for (const t of minionsById.get(id)?.tribes ?? []) {
      if (t !== 'all' && !tribes.includes(t) && tribes.length < 5) tribes.push(t);
    }
  }
  for (const t of defaultLobbyTribes) if (tribes.length < 5 && !tribes.includes(t)) tribes.push(t);
  return tribes;
}

export function lobby(params) {
  const cards = (params.get('cards') ?? '').split(',').filter(Boolean);
  const heroCard = params.get('hero_card');
  const anomalyDbf = params.get('anomaly_dbf');
  const tribes = lobbyTribesFor(cards);
  const pool = {};
  if (tribes.length) {
    for (const m of minions) {
      const fits = m.tribes.length === 0 || m.tribes.includes('all') || m.tribes.some((t) => tribes.includes(t));
      if (!fits) continue;
      (pool[String(m.tier)] ??= []).push({ card_id: m.card_id, dbf_id: m.dbf_id, name: m.name, tribes: m.tribes });
    }
  }
  const viable = comps
    .filter((c) => tribes.length && c.required_tribes.every((t) => tribes.includes(t)))
    .map((c) => ({
      slug: c.slug,
      name: c.name,
      required_tribes: c.required_tribes,
      power_level: c.power_level,
      avg_placement: c.stats.avg_placement,
      first_place_rate: c.stats.first_place_rate,
      top4_rate: c.stats.top4_rate,
      ...(heroCard ? { hero: { avg_placement: avgFor(`${heroCard}/${c.slug}`, 3.0, 5.0) } } : {}),
    }))
    .sort((a, b) => (a.avg_placement ?? 9) - (b.avg_placement ?? 9));
  const out = { tribes, pool, comps: { viable } };
  const anomaly = anomalyDbf ? anomalies.get(Number(anomalyDbf)) : undefined;
  if (anomaly) out.anomaly = anomaly;
  if (heroCard) out.hero = { name: heroesById.get(heroCard)?.name ?? heroCard };
  return out;
}

export function heroPicks(params) {
  const ids = (params.get('cards') ?? '').split(',').filter(Boolean);
  return {
    heroes: ids.map((id) => {
      const known = heroesById.get(id);
      const bestComps = comps
        .slice()
        .sort((a, b) => unit(`${id}/${a.slug}`) - unit(`${id}/${b.slug}`))
        .slice(0, 2)
        .map((c) => ({ slug: c.slug, name: c.name, avg_placement: avgFor(`${id}/${c.slug}`, 3.0, 5.0) }));
      return {
        card_id: id,
        name: known?.name ?? id,
        // A hero the stand-in does not know has no statistics, as a new hero would.
        stats: known
          ? {
              avg_placement: avgFor(id),
              top1_rate: round(0.05 + unit(`t1:${id}`) * 0.2, 3),
              top4_rate: round(0.35 + unit(`t4:${id}`) * 0.3, 3),
            }
          : null,
        best_comps: known ? bestComps : [],
      };
    }),
  };
}

export function trinketPicks(params) {
  const ids = (params.get('cards') ?? '').split(',').filter(Boolean);
  return {
    trinkets: ids.map((id) => ({
      card_id: id,
      name: trinkets.get(id)?.name ?? id.replace(/^BG\d+_/, '').replace(/_/g, ' '),
      stats: {
        avg_placement: avgFor(id, 3.4, 4.9),
        pick_rate: round(unit(`pick:${id}`) * 0.6, 3),
        data_points: 500 + Math.floor(unit(`n:${id}`) * 40000),
      },
    })),
  };
}

export function compDetail(slug) {
  const c = compsBySlug.get(slug);
  if (!c) return null;
  const { required_tribes: _unused, ...detail } = c;
  return detail;
}

export function cardStats(dbf) {
  const m = minionsByDbf.get(dbf);
  if (!m) return { stats: null };
  return { stats: { avg_placement: avgFor(m.card_id, 3.5, 4.9), data_points: 1000 + Math.floor(unit(`n:${m.card_id}`) * 90000) } };
}
