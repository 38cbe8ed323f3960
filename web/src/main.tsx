import { render } from "preact";

import { FailureReporter } from "./frame/boundary";
import { Page, boot } from "./page";
import "./theme/theme.css";
import "./hud/hud.css";

const { value, termsVersion } = boot(window.location.search);
const root = document.getElementById("root");
if (root) render(<Page window={value} termsVersion={termsVersion} reporter={new FailureReporter()} />, root);
