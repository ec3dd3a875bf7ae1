import { useEffect } from "react";

// The page language: one module-level value. Every page text is a pair of an English and a
// Turkish text at its point of use; `localized` picks one.

let language = "en";

export function setLanguage(next: string): void {
  language = next;
}

export function currentLanguage(): string {
  return language;
}

/** The Turkish text only when the language is exactly "tr"; any other value shows English. */
export function localized(en: string, tr: string): string {
  return language === "tr" ? tr : en;
}

/** Keeps the document's `lang` on the page language after every render of the root that calls it. */
export function useDocumentLanguage(): void {
  useEffect(() => {
    document.documentElement.lang = language === "tr" ? "tr" : "en";
  });
}
