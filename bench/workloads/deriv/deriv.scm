;;; Symbolic differentiation of sums and products with simplification.
;;; bench-size rounds: differentiate each of two expressions twice with
;;; respect to x and add up the weights of the four results (a number weighs
;;; its value, a symbol 1, a pair 1 plus its car and cdr, the empty list
;;; nothing).
(define (make-sum a b)
  (cond ((and (number? a) (number? b)) (+ a b))
        ((equal? a 0) b)
        ((equal? b 0) a)
        (else (list '+ a b))))

(define (make-product a b)
  (cond ((and (number? a) (number? b)) (* a b))
        ((or (equal? a 0) (equal? b 0)) 0)
        ((equal? a 1) b)
        ((equal? b 1) a)
        (else (list '* a b))))

(define (deriv e v)
  (cond ((number? e) 0)
        ((symbol? e) (if (eq? e v) 1 0))
        ((eq? (car e) '+)
         (make-sum (deriv (cadr e) v) (deriv (car (cddr e)) v)))
        (else
         (make-sum (make-product (cadr e) (deriv (car (cddr e)) v))
                   (make-product (deriv (cadr e) v) (car (cddr e)))))))

(define (weight e)
  (cond ((null? e) 0)
        ((number? e) e)
        ((symbol? e) 1)
        (else (+ 1 (weight (car e)) (weight (cdr e))))))

(define bench-e1 '(+ (* 3 (* x x)) (+ (* a (* x x)) (+ (* b x) 5))))
(define bench-e2 '(* (+ (* 3 x) 1) (* (+ x a) (+ (* x (* x x)) (* b x)))))

(define (round-weight)
  (let* ((d1 (deriv bench-e1 'x)) (d2 (deriv bench-e2 'x)))
    (+ (weight d1) (weight (deriv d1 'x)) (weight d2) (weight (deriv d2 'x)))))

(let loop ((round 0) (total 0))
  (if (< round bench-size)
      (loop (+ round 1) (remainder (+ total (round-weight)) 1000000007))
      (begin (display "checksum ") (display total) (newline))))
(quit)
