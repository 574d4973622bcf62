export { LANGUAGES, isLanguageCode, languageOf, languageForTag, type Language, type TextDirection } from './languages';
export { ENGLISH_PACK, fillPlaceholders, pluralForms, translateWith, type Pack } from './catalogue';
export {
  applyPageAttributes,
  currentLanguage,
  loadLanguage,
  loadedPack,
  setLanguage,
  subscribeTexts,
  t,
  translate,
} from './state';
export { LANGUAGE_STORAGE_KEY, detectLanguage, safeLocalStorage, storedLanguage, type BrowserLanguages } from './detect';
export { changeLanguage } from './change';
export { errorMessageOf, errorText, isOwnTextCode, kernelStartFailureOf, portTakenText, programRuleKey, startStopText } from './errors';
export * from './validation';
export { useTexts } from './useTexts';
