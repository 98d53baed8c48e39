import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge, type FakeBridge } from "../../sync/testDoubles";
import { ServiceEntry, serviceText } from "./ServiceEntry";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge("main");
});
afterEach(() => bridge.remove());

const field = () => screen.getByLabelText(serviceText.label) as HTMLInputElement;
const hint = () => screen.getByTestId("service-hint").textContent;
const saves = () => bridge.invokes.filter(([c]) => c === "set_service_url");

describe("statistics service entry", () => {
  it("shows the stored address, or the current service as the placeholder", async () => {
    bridge.answers.set("get_settings", () => ({ service_url: "http://127.0.0.1:8470" }));
    render(<ServiceEntry />);
    await waitFor(() => expect(field().value).toBe("http://127.0.0.1:8470"));
    expect(field().placeholder).toBe("https://svc.test");
  });

  it("saves the trimmed address and says it applies at the next start", async () => {
    render(<ServiceEntry />);
    fireEvent.input(field(), { target: { value: "  http://127.0.0.1:9000/ " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await waitFor(() => expect(hint()).toBe(serviceText.saved));
    expect(saves()).toEqual([["set_service_url", { url: "http://127.0.0.1:9000/" }]]);
  });

  it("shows the refusal of an address that is not a service origin", async () => {
    bridge.answers.set("set_service_url", () => {
      throw new Error("invalid service url");
    });
    render(<ServiceEntry />);
    fireEvent.input(field(), { target: { value: "file:///etc" } });
    fireEvent.click(screen.getByRole("button", { name: serviceText.save }));
    await waitFor(() => expect(hint()).toBe(serviceText.invalid));
    expect(field().getAttribute("aria-invalid")).toBe("true");
  });

  it("an empty field goes back to the default service", async () => {
    render(<ServiceEntry />);
    fireEvent.click(screen.getByRole("button", { name: serviceText.save }));
    await waitFor(() => expect(saves()).toEqual([["set_service_url", { url: "" }]]));
  });
});
