// Placeholder until the comp guide lands.
import { Panel } from "../../components/widgets";

export function CompGuide({ initialSlug }: { initialSlug: string | null }) {
  return <Panel class="h-screen p-2">{initialSlug ?? ""}</Panel>;
}
