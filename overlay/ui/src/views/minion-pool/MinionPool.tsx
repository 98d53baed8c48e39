// Placeholder until the minion pool lands.
import { Panel } from "../../components/widgets";

export function MinionPool() {
  return <Panel class="h-screen p-2" />;
}
