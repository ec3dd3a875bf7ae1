// Every view in Turkish fits its text (text_fit.mjs says how it is checked).
import { textFitTests } from "../text_fit.mjs";

textFitTests("tr");
