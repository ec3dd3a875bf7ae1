// Every view in English fits its text (text_fit.mjs says how it is checked).
import { textFitTests } from "../text_fit.mjs";

textFitTests("en");
