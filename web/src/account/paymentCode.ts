// The payment code of an order: the server's image when it is a data or https address,
// else a QR code drawn from the payment content or address.
import QRCode from 'qrcode';

export type PaymentCodeSource = { kind: 'image'; url: string } | { kind: 'draw'; text: string } | { kind: 'none' };

const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export function paymentCodeSource(order: Record<string, unknown>): PaymentCodeSource {
  const image = trimmed(order.qrCodeImage);
  if (/^(data:image\/|https:\/\/)/i.test(image)) return { kind: 'image', url: image };
  const text = trimmed(order.qrCodeContent) || trimmed(order.payUrl);
  return text ? { kind: 'draw', text } : { kind: 'none' };
}

// Level M, the smallest version that holds the text, 6 px cells, no margin.
export function drawPaymentCode(text: string): Promise<string> {
  return QRCode.toDataURL(text, { errorCorrectionLevel: 'M', scale: 6, margin: 0 });
}

export function isHttpsUrl(value: unknown): value is string {
  return typeof value === 'string' && /^https:\/\//i.test(value);
}
