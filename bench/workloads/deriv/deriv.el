;;; Symbolic differentiation of sums and products with simplification.
;;; bench-size rounds: differentiate each of two expressions twice with
;;; respect to x and add up the weights of the four results (a number weighs
;;; its value, a symbol 1, a pair 1 plus its car and cdr, nil nothing).
(defun make-sum (a b)
  (cond ((and (numberp a) (numberp b)) (+ a b))
        ((equal a 0) b)
        ((equal b 0) a)
        (t (list '+ a b))))

(defun make-product (a b)
  (cond ((and (numberp a) (numberp b)) (* a b))
        ((or (equal a 0) (equal b 0)) 0)
        ((equal a 1) b)
        ((equal b 1) a)
        (t (list '* a b))))

(defun deriv (e v)
  (cond ((numberp e) 0)
        ((symbolp e) (if (eq e v) 1 0))
        ((eq (car e) '+)
         (make-sum (deriv (cadr e) v) (deriv (car (cddr e)) v)))
        (t
         (make-sum (make-product (cadr e) (deriv (car (cddr e)) v))
                   (make-product (deriv (cadr e) v) (car (cddr e)))))))

(defun weight (e)
  (cond ((null e) 0)
        ((numberp e) e)
        ((symbolp e) 1)
        (t (+ 1 (weight (car e)) (weight (cdr e))))))

(setq bench-e1 '(+ (* 3 (* x x)) (+ (* a (* x x)) (+ (* b x) 5))))
(setq bench-e2 '(* (+ (* 3 x) 1) (* (+ x a) (+ (* x (* x x)) (* b x)))))

(defun round-weight ()
  (let* ((d1 (deriv bench-e1 'x)) (d2 (deriv bench-e2 'x)))
    (+ (weight d1) (weight (deriv d1 'x)) (weight d2) (weight (deriv d2 'x)))))

(let ((round 0) (total 0))
  (while (< round bench-size)
    (setq total (% (+ total (round-weight)) 1000000007))
    (setq round (+ round 1)))
  (princ (format "checksum %d\n" total)))
