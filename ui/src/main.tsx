import { createRoot } from "react-dom/client";
import "./bridge";

createRoot(document.getElementById("root")!).render(null);
