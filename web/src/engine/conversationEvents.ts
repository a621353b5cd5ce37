// The conversation event vocabulary lives below the stores, which keep the events of each
// conversation; the engine's modules read it from here.
export * from '../stores/conversationEvents';
