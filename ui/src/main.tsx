import "./theme/theme.css";
import { BarApp } from "./bar/bar_app";
import { startPage } from "./boot";
import { SetupFlow } from "./setup/setup_flow";

void startPage(document.getElementById("root")!, {
  app: () => <BarApp />,
  setup: (info) => <SetupFlow info={info} />,
});
