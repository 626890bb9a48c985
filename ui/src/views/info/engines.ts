// The detection engines the info page lists, with the versions the set-up installs.

// The line-level OCR engine and the library it runs on, as the OCR subsystem uses them.
export const LINE_OCR_ENGINE = 'Tesseract LSTM';
export const LINE_OCR_LIBRARY = 'Tesseract 5.3';

export const ENGINE_LIST: [name: string, detail: string][] = [
  ['GLiNER', 'knowledgator/gliner-x-large · primär'],
  ['GLiNER PII', 'gliner_multi_pii-v1 · Fallback'],
  ['XLM-R PII', 'multilang-pii-ner-ONNX · Fallback'],
  ['BERT NER', 'bert-base-multilingual-cased-ner-hrl-ONNX'],
  ['Paddle OCR', 'PP-OCRv4 (det + rec)'],
  [LINE_OCR_ENGINE, `text-detection / recognition (${LINE_OCR_LIBRARY})`],
  ['MuPDF', 'mupdf 1.21 · applyRedactions + verify'],
  ['ONNX Runtime', 'onnxruntime 1.30.0 (linux-x64)'],
];
