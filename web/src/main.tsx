import { render } from "preact";

import { Page, markBody, windowValue } from "./page";
import "./theme/theme.css";

const value = windowValue(window.location.search);
markBody(document.body, value);
const root = document.getElementById("root");
if (root) render(<Page window={value} />, root);
