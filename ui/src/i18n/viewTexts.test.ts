import { describe, expect, it } from 'vitest';
import { LANGUAGE_TABLES, interpolate, translate } from './index';

// The names of every namespace of the store views and the export dialogs.
const NAMESPACES: Record<string, string[]> = {
  dsar: [
    'title', 'subtitle', 'loading', 'selectCase', 'caseHint', 'allDocs', 'noFolders', 'aggregating', 'summary',
    'emptyHint', 'export', 'exportCaseMapping', 'balancingTitle', 'errorLoadCases', 'errorAggregation',
    'errorSaveReport', 'docsShort',
  ],
  woerterbuch: [
    'title', 'fallSelect', 'noFall', 'csvExport', 'localOnly', 'empty', 'colOriginal', 'colType', 'colReplacement',
    'colRole', 'colOrigin', 'rename', 'newLabel', 'save', 'cancel',
  ],
  wb: [
    'tabRules', 'tabErsetzungen', 'rulesHint', 'term', 'action', 'scope', 'fall', 'typ', 'add', 'actionImmer',
    'actionNie', 'actionPseudonym', 'scopeKanzlei', 'scopeFall', 'colTerm', 'colAction', 'colScope', 'colTyp',
    'colOrigin', 'originLearned', 'originImport', 'originManual', 'deactivate', 'activate', 'delete', 'emptyRules',
    'learnTitle', 'label', 'save', 'import', 'importHint', 'exportHint', 'importPreview', 'importDo', 'imported',
    'fallMissing', 'learnPrompt', 'learnAction',
  ],
  anleitung: [
    'backToLibrary', 'startTour', 'startFeatureTour', 'startFeatureTourHint', 'searchLabel', 'searchPlaceholder',
    'contents', 'quickStart', 'quickStartTitle', 'quickStartBody', 'tryDemo', 'openDocument', 'openDocumentDesc',
    'technicalDetails', 'securityTitle', 'noResults', 'clearSearch', 'detectionEngines', 'export.anonymize.label',
    'export.anonymize.value', 'export.redact.label', 'export.redact.value', 'export.trResiscan.value',
    'export.watermark.label', 'export.watermark.value', 'exportModes', 'howItWorks', 'kbd.accept', 'kbd.click',
    'kbd.multiSelect', 'kbd.next', 'kbd.reject', 'kbd.undoRedo', 'kbd.bulk', 'kbd.nextPendingPage', 'kbd.fitPage',
    'kbd.ctrlWheel', 'kbd.exportNow', 'kbd.togglePanel', 'export.pdfa.label', 'export.pdfa.value',
    'export.pdfa.desc', 'export.avv.label', 'export.avv.value', 'export.avv.desc', 'export.vvt.label',
    'export.vvt.value', 'export.vvt.desc', 'export.protocol.label', 'export.protocol.value', 'export.protocol.desc',
    'key.ctrl', 'key.ctrlZ', 'key.shiftZ', 'keyboardShortcuts', 'nerLayer.label', 'nerLayer.value', 'ocrLayer.label',
    'profiles.label', 'regexLayer.label', 'regexLayer.value', 'step1.label', 'step1.value', 'step2.label',
    'step2.value', 'step3.label', 'step3.value', 'step4.label', 'step4.value', 'subtitle', 'title', 'step1.desc',
    'step2.desc', 'step3.desc', 'step4.desc', 'regexLayer.desc', 'nerLayer.desc', 'ocrLayer.desc', 'profiles.desc',
    'export.redact.desc', 'export.anonymize.desc', 'export.trResiscan.desc', 'export.watermark.desc',
    'compliance.localOnly', 'compliance.disclaimer', 'modelsTitle', 'modelsIntro', 'models.dualPass',
    'models.dualPass.desc', 'models.secure', 'models.secure.desc', 'models.ocr', 'models.ocr.desc', 'models.compat',
    'models.compat.desc', 'models.update', 'models.update.desc', 'reviewTitle', 'reviewIntro', 'review.lanes',
    'review.lanes.desc', 'review.grouping', 'review.grouping.desc', 'review.bulk', 'review.bulk.desc',
    'review.manual', 'review.manual.desc', 'review.password', 'review.password.desc', 'review.verify', 'review.verify.desc', 'typesTitle', 'typesIntro',
    'type.name', 'type.name.desc', 'type.address', 'type.address.desc', 'type.birth_date', 'type.birth_date.desc',
    'type.email', 'type.email.desc', 'type.phone', 'type.phone.desc', 'type.iban', 'type.iban.desc',
    'type.credit_card', 'type.credit_card.desc', 'type.ssn', 'type.ssn.desc', 'type.tax_id', 'type.tax_id.desc',
    'type.passport', 'type.passport.desc', 'type.insurance_number', 'type.insurance_number.desc',
    'type.customer_number', 'type.customer_number.desc', 'type.license_plate', 'type.license_plate.desc',
    'customRegexTitle', 'customRegex.desc',
  ],
  info: [
    'title', 'subtitle', 'version', 'versionHint', 'debugLog', 'debugLogFailed', 'history', 'historySubtitle',
    'releaseCount', 'installed', 'noHistory', 'historyLanguage', 'engines', 'local', 's203',
  ],
  customRegex: [
    'title', 'loadError', 'saveErrorInvalid', 'saveError', 'empty', 'disable', 'enable', 'delete', 'fieldName',
    'fieldNamePlaceholder', 'fieldRegex', 'fieldType', 'add', 'regexHelp', 'assistant', 'assistantHint',
    'assistantPlaceholder', 'assistantGenerate', 'testerPlaceholder', 'testerMatches', 'testerNone', 'testerInvalid',
    'dictionaryTitle', 'dictionaryType', 'dictionaryImport', 'dictionaryHelp', 'dictionaryPastePlaceholder',
    'dictionaryPasteImport', 'dictionaryPasteLabel', 'dictionaryNames', 'dictionaryParties', 'dictionaryEmployees',
    'dictionaryCustomers', 'dictionaryEntries', 'dictionaryTooLarge', 'dictionaryInvalid',
  ],
  confirm: [
    'delete.title', 'delete.bodySingle', 'delete.bodyBulk', 'delete.warning', 'delete.confirm', 'delete.cancel',
  ],
  compare: [
    'title', 'button', 'original', 'redacted', 'page', 'prevPage', 'nextPage', 'close',
  ],
  export: [
    'ariaLabel', 'button', 'errorFallback', 'mapping', 'mappingSaveError', 'mappingTitle', 'pagesLabel',
    'redactionsLabel', 'style', 'styleBlack', 'styleWhite', 'styleBlur', 'stylePixelate', 'policy', 'policyStandard',
    'policyRecipient', 'policyDsar', 'recipient', 'requesterValues', 'visibleValues', 'policyValuesHint', 'archive',
    'archiveStandard', 'archiveHint', 'remainingCheck', 'keptTitle', 'keptBody', 'keptLine', 'remainingTitle',
    'resiscanTooltip', 'pdfaTooltip', 'pdfaDone', 'pdfaFailed', 'avvLabel', 'avvTooltip', 'vvtLabel', 'vvtTooltip',
    'protocolLabel', 'protocolTooltip', 'complianceArtifactsDone', 'complianceArtifactsFailed', 'avvModeRedact',
    'avvModeAnonymize', 'textLayerOnly', 'textLayerOnlyTitle', 'titleCount', 'titleNone', 'verified', 'verifyFailed',
    'outputRemoved', 'pendingTitle', 'pendingBody', 'pendingWarning', 'pendingConfirm', 'pendingCancel',
    'recoverButton', 'recoverToast', 'recoverPartial', 'assistantTitle', 'assistantHint', 'assistantSummarize',
    'assistantQa', 'assistantDraft', 'assistantQuestionPlaceholder', 'assistantIntentPlaceholder', 'revealInFolder',
    'openResult', 'openFailed', 'openFallback', 'options', 'mappingSaved', 'modeGroup', 'modeBlackoutSimple',
    'ctaBlackoutSimple', 'ctaAnonymizeSimple', 'modeAnonymizeSimple', 'anonymizeOcrHint',
    'anonymizeOcrFallbackTitle', 'anonymizeOcrFallbackBody',
  ],
  pdf: [
    'loadError', 'loading', 'rendering', 'pageEditorLabel', 'pageEditorHint', 'boxKeyboardHint',
    'keyboardBoxCreated', 'prevPage', 'nextPage', 'zoomOut', 'zoomIn', 'undo', 'undoTitle', 'redo', 'redoTitle',
    'manual', 'preview', 'pageLabel', 'previewTitle', 'reviewNext', 'reviewNextTitle', 'manualDrawTitle',
    'drawModeHint', 'selectModeHint', 'selectionActions', 'selectedBoxes', 'deleteSelectedManual', 'clearSelection',
    'positionImprecise', 'redactAllPrompt', 'redactAllAction', 'drawTooSmall', 'kbdLegend',
  ],
};

describe('view texts', () => {
  it('every namespace holds exactly its keys in all three languages', () => {
    for (const lang of ['de', 'en', 'fr'] as const) {
      const table = LANGUAGE_TABLES[lang] as Record<string, string>;
      for (const [ns, names] of Object.entries(NAMESPACES)) {
        const held = Object.keys(table).filter((k) => k.startsWith(`${ns}.`)).sort();
        expect(held, `${lang} ${ns}`).toEqual(names.map((n) => `${ns}.${n}`).sort());
      }
    }
  });

  it('English and French differ from German wherever German words are shown', () => {
    // Names, numbers and file names read the same in every language; any other text that
    // equals the German one is a text left untranslated.
    const same = /^[-_.a-zA-Z0-9/ ()[\]·…,+⊕⇧|$\\{}]*$/;
    for (const [ns, names] of Object.entries(NAMESPACES))
      for (const n of names) {
        const key = `${ns}.${n}`;
        const de = translate('de', key);
        for (const lang of ['en', 'fr'])
          if (translate(lang, key) === de && !same.test(de) && !/^(Original|Standard|Mapping|Info|Regex|Assistant|Type)$/.test(de))
            throw new Error(`${lang} ${key} is German: ${de}`);
      }
  });

  it('the summary line reads as given', () => {
    expect(interpolate(translate('de', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 Dokumente · 12 erkannte Vorkommen');
    expect(interpolate(translate('en', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 documents · 12 detected occurrences');
    expect(interpolate(translate('fr', 'dsar.summary'), { docs: 3, occ: 12 })).toBe('3 documents · 12 occurrences détectées');
  });
});
