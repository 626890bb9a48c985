// The hosts the program talks to for software, never for document content: the update
// announcements and installers, and the signed model manifest with its files.
export const UPDATE_SERVER = 'updates.tarnwerk.de';
export const MODEL_SERVER = 'models.tarnwerk.de';

export const NETWORK_ACTIONS = ['update_check', 'update_install', 'model_download'];
