import { render } from "preact";
import "./theme/theme.css";
import { windowLabel } from "./bridge/bridge";
import { selectView } from "./selectView";
import { CompGuide } from "./views/comp-guide/CompGuide";
import { HistoryView } from "./views/history/HistoryView";
import { MinionPool } from "./views/minion-pool/MinionPool";
import { MainOverlay } from "./views/main/MainOverlay";

const choice = selectView(windowLabel(), window.location.search);
const root = document.getElementById("root")!;

render(
  choice.view === "comp" ? (
    <CompGuide initialSlug={choice.slug} />
  ) : choice.view === "pool" ? (
    <MinionPool />
  ) : choice.view === "history" ? (
    <HistoryView />
  ) : (
    <MainOverlay />
  ),
  root,
);
